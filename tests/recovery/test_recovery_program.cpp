#include "synthetic.hpp"
#include "test_support.hpp"

#include <complex>
#include <sstream>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string bin = VELMORA_RECOVERY_BIN;

// The two-measurement, one-unknown problem; settings are delta rho xm xv t_max eps disp damp vnf.
std::string tiny(const std::string& settings = "0.01 0.5 0 1 0 1e-8 0 0 1",
                 const std::string& pattern = "0 2  0 1", const std::string& y = "1.0 1.0")
{
    return "2 1 2\n" + settings + "\n" + pattern + "\n" + y + "\n";
}

std::vector<std::string> files_in(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(RecoveryProgram, BadInputIsReportedAndTouchesNoResult)
{
    struct Case {
        const char* what;
        std::string text;     // contents of input0.txt; "<dir>" puts a directory there, "<none>" nothing
        const char* message;  // must appear in the one line on stderr
    };
    const std::string s = "0.01 0.5 0 1 0 1e-8 0 0 1";
    const Case cases[] = {
        {"missing file", "<none>", "input0.txt: cannot open"},
        {"unreadable file", "<dir>", "input0.txt: cannot open: is a directory"},
        {"empty file", "", "input0.txt: m: file ends early"},
        {"ends in the settings", "2 1 2 0.01 0.5", "input0.txt:"},
        {"ends in y", tiny(s, "0 2 0 1", "1.0"), "y[1]: file ends early"},
        {"malformed real", tiny("0.01 0.5 0 1x 0 1e-8 0 0 1"), "xv: expected a number, found \"1x\""},
        {"real in an integer field", tiny("0.01 0.5 0 1 2.5 1e-8 0 0 1"), "t_max: expected an integer, found \"2.5\""},
        {"integer out of range", "2 1 99999999999 " + s, "nnz: expected an integer"},
        {"negative m", "-2 1 2 " + s + " 0 2 0 1 1 1", "m: must not be negative, found -2"},
        {"negative n", "2 -1 2 " + s + " 0 2 0 1 1 1", "n: must not be negative"},
        {"negative nnz", "2 1 -2 " + s + " 0 2 0 1 1 1", "nnz: must not be negative"},
        {"sizes beyond the file", "2000000000 1 2 " + s + " 0 2 0 1 1 1", "the sizes promise"},
        {"jc[0] not zero", tiny(s, "1 2 0 1"), "jc[0]: must be 0, found 1"},
        {"jc decreasing", "2 2 2\n" + s + "\n0 2 1\n0 1\n1 1\n", "jc[2]: column starts must not decrease"},
        {"jc[n] not nnz", tiny(s, "0 1 0 1"), "jc[1]: must equal nnz = 2, found 1"},
        {"ir beyond the rows", tiny(s, "0 2 0 2"), "ir[1]: row 2 outside 0 .. 1"},
        {"negative ir", tiny(s, "0 2 -1 0"), "ir[0]: row -1 outside 0 .. 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.text == "<dir>")
            std::filesystem::create_directory(dir / "input0.txt");
        else if (c.text != "<none>")
            write_text(dir / "input0.txt", c.text);
        write_text(dir / "output0.txt", "older result\n");
        const auto before = files_in(dir);

        const RunResult r = run_program({bin, "--seed", "1"}, dir.path.string());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(read_text(dir / "output0.txt"), "older result\n");
        EXPECT_EQ(files_in(dir), before);
    }
}

TEST(RecoveryProgram, LeftoverNumbersOnlyWarn)
{
    TempDir dir;
    write_text(dir / "input0.txt", tiny() + "5 6\n");
    const RunResult r = run_program({bin, "--seed", "1"}, dir.path.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "output0.txt"));
}

TEST(RecoveryProgram, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* input;   // problem file that must exist for the run
        const char* output;  // result file expected afterwards, or nullptr
    };
    const Case cases[] = {
        {{}, 0, "input0.txt", "output0.txt"},
        {{"7"}, 0, "input7.txt", "output7.txt"},
        {{"long_id-1.2"}, 0, "inputlong_id-1.2.txt", "outputlong_id-1.2.txt"},
        {{"longid", "ignored", "also"}, 0, "inputlongid.txt", "outputlongid.txt"},
        {{"../x"}, 2, "input0.txt", nullptr},
        {{"a b"}, 2, "input0.txt", nullptr},
        {{""}, 2, "input0.txt", nullptr},
        {{"--sed", "3"}, 1, "input0.txt", nullptr},
        {{"--seed", "-3"}, 1, "input0.txt", nullptr},
        {{"--seed", "4294967296"}, 1, "input0.txt", nullptr},
        {{"--seed", "4294967295"}, 0, "input0.txt", "output0.txt"},
        {{"--help"}, 0, "input0.txt", nullptr},
        {{"--version"}, 0, "input0.txt", nullptr},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args)
            label += "[" + a + "]";
        SCOPED_TRACE(label);
        TempDir dir;
        write_text(dir / c.input, tiny());
        std::vector<std::string> argv = {bin};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program(argv, dir.path.string());
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.output) {
            EXPECT_TRUE(std::filesystem::exists(dir / c.output));
        } else {
            EXPECT_EQ(files_in(dir).size(), 1u) << "nothing but the problem file";
        }
        if (c.status == 1) {
            EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
        }
    }
}

TEST(RecoveryProgram, StartingEstimateIsReproducibleUnderSeed)
{
    // t_max = 0 writes the random start itself.
    TempDir dir;
    write_text(dir / "input0.txt", tiny());
    ASSERT_EQ(run_program({bin, "--seed", "2024"}, dir.path.string()).status, 0);
    const std::string first = read_text(dir / "output0.txt");
    ASSERT_EQ(run_program({bin, "--seed", "2024"}, dir.path.string()).status, 0);
    EXPECT_EQ(read_text(dir / "output0.txt"), first);
    ASSERT_EQ(run_program({bin, "--seed", "2025"}, dir.path.string()).status, 0);
    EXPECT_NE(read_text(dir / "output0.txt"), first);
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2);
}

TEST(RecoveryProgram, SolvesAndReportsFailure)
{
    // A converging problem, solved twice under the same seed: identical bytes, status 0.
    const Synthetic p = make_synthetic(128, 32, 0.5, 2.0 / 32, 1e-8, 21);
    std::ostringstream f;
    f.precision(17);
    f << p.m << " " << p.n << " " << p.ir.size() << "\n1e-8 1 0 " << 2.0 / 32 << " 3000 1e-7 0 0.97 1e-10\n";
    for (int v : p.jc)
        f << v << " ";
    f << "\n";
    for (int v : p.ir)
        f << v << " ";
    f << "\n";
    for (double v : p.y)
        f << v << "\n";
    TempDir dir;
    write_text(dir / "input0.txt", f.str());
    RunResult r = run_program({bin, "--seed", "8"}, dir.path.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string first = read_text(dir / "output0.txt");
    ASSERT_EQ(run_program({bin, "--seed", "8"}, dir.path.string()).status, 0);
    EXPECT_EQ(read_text(dir / "output0.txt"), first);

    std::istringstream in(first);
    std::vector<std::complex<double>> x(p.n);
    for (auto& v : x) {
        double re = 0, im = 0;
        in >> re >> im;
        v = {re, im};
    }
    EXPECT_LT(phase_error(p.x, x), 1e-2);

    // n = 0: the solver prints "fail"; the (empty) result is still written, status 3.
    write_text(dir / "input9.txt", "2 0 0  0.01 0.5 0 1 5 1e-8 0 0 1  0  1 1");
    r = run_program({bin, "9"}, dir.path.string());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "fail\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "output9.txt"));
    EXPECT_EQ(read_text(dir / "output9.txt"), "");
}

TEST(RecoveryProgram, ReportLines)
{
    TempDir dir;
    // Converged: the tiny problem with y = 0 settles at once (eps large).
    write_text(dir / "input0.txt", tiny("0.01 0.5 0 1 100 1e300 0 0 1", "0 2  0 1", "0 0"));
    RunResult r = run_program({bin, "--seed", "3", "--report"}, dir.path.string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string rep = read_text(dir / "report0.txt");
    EXPECT_EQ(rep.rfind("row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total\n0\t", 0), 0u) << rep;
    EXPECT_NE(rep.find("\t1\t1\t"), std::string::npos) << rep;  // one sweep, one try
    EXPECT_NE(rep.find("\tconverged\t1\n"), std::string::npos) << rep;

    // Failed: a NaN noise variance, tried twice.
    write_text(dir / "input1.txt", tiny("nan 0.5 0 1 4 0 0 0 1"));
    r = run_program({bin, "1", "--seed", "3", "--report", "--tries", "2"}, dir.path.string());
    EXPECT_EQ(r.status, 3);
    rep = read_text(dir / "report1.txt");
    // The kept try's one sweep, and two in all.
    EXPECT_NE(rep.find("0\tnan\t1\t2\tnan\tfail\t2\n"), std::string::npos) << rep;
    EXPECT_TRUE(std::filesystem::exists(dir / "output1.txt"));

    // --tries takes a positive count.
    EXPECT_EQ(run_program({bin, "--tries", "0"}, dir.path.string()).status, 1);
}
