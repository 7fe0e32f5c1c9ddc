#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "mat_problem_file.hpp"
#include "random.hpp"
#include "result_file.hpp"
#include "file_bridge.hpp"
#include "solve_row.hpp"
#include "sweep_lines.hpp"
#include "closeness.hpp"
#include "problem_writer.hpp"
#include "test_problem.hpp"
#include "result_text.hpp"
#include "test_support.hpp"

#include <bit>
#include <chrono>
#include <complex>
#include <functional>
#include <csignal>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmora {

namespace {

const std::string bin = VELMORA_RECOVERY_BIN;

// The two-measurement, one-unknown problem; settings are delta rho xm xv t_max eps disp damp vnf.
std::string tiny(const std::string& settings = "0.01 0.5 0 1 0 1e-8 0 0 1",
                 const std::string& pattern = "0 2  0 1", const std::string& y = "1.0 1.0")
{
    return "2 1 2\n" + settings + "\n" + pattern + "\n" + y + "\n";
}

// A converging problem: E|x|^2 = 2/n, noise 1e-8, strong damping.
Problem converging_problem(Simulation& sim)
{
    sim = simulate_recovery(128, 32, 2.0 / 32, 1e-8, 21);
    Problem pb = sim.pb;
    pb.s.eps = 1e-7;
    return pb;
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
        // Read as the recovery layout these fail at a field that is not the
        // cause (disp, jc[0]); the message names the cause too.
        {"a calibration problem", "1 1 2 2\n" + s + "\n0 2\n0 1\n1.0 1.0\n",
         "input0.txt: disp: expected an integer, found \"1e-8\"; the file looks like a "
         "calibration problem (4 header numbers: m n p nnz), but a recovery needs the recovery "
         "layout (m n nnz)"},
        {"a settings value missing", tiny("0.01 0.5 0 1 0 1e-8 0 0"),
         "input0.txt: jc[0]: must be 0, found 2; the settings seem to have a value missing: the "
         "pattern fits after 8 numbers where there are 9 (delta rho xm xv t_max eps disp damp "
         "vnf)\n"},
        {"a settings value too many", tiny("0.01 0.5 0 1 0 1e-8 0 0 1 1"),
         "; the settings seem to have a value too many: the pattern fits after 10 numbers"},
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
        std::string input;   // problem file that must exist for the run
        std::string output;  // result file expected afterwards, or "" for none
    };
    // The longest identifier whose every file name (up to "checkpoint<id>.bin.XXXXXX")
    // fits the 255-byte limit, and one more.
    const std::string longest(234, 'i'), too_long(235, 'i');
    const Case cases[] = {
        {{}, 0, "input0.txt", "output0.txt"},
        {{"7"}, 0, "input7.txt", "output7.txt"},
        {{"long_id-1.2"}, 0, "inputlong_id-1.2.txt", "outputlong_id-1.2.txt"},
        {{"longid", "ignored", "also"}, 1, "inputlongid.txt", ""},
        {{"../x"}, 2, "input0.txt", ""},
        {{"a b"}, 2, "input0.txt", ""},
        {{""}, 2, "input0.txt", ""},
        {{"--sed", "3"}, 1, "input0.txt", ""},
        {{"--seed", "-3"}, 1, "input0.txt", ""},
        {{"--seed", "4294967296"}, 1, "input0.txt", ""},
        {{"--seed", "4294967295"}, 0, "input0.txt", "output0.txt"},
        {{"--help"}, 0, "input0.txt", ""},
        {{"--version"}, 0, "input0.txt", ""},
        {{longest}, 0, "input" + longest + ".txt", "output" + longest + ".txt"},
        {{too_long}, 1, "input" + too_long + ".txt", ""},
        {{"--residual-tol", "nan"}, 1, "input0.txt", ""},
        {{"--accelerate", "--eps-rel", "nan"}, 1, "input0.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(args_label(c.args));
        TempDir dir;
        write_text(dir / c.input, tiny());
        std::vector<std::string> argv = {bin};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program(argv, dir.path.string());
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.output.empty()) {
            EXPECT_TRUE(std::filesystem::exists(dir / c.output));
        } else {
            EXPECT_EQ(files_in(dir).size(), 1u) << "nothing but the problem file";
        }
        if (c.status == 1) {
            EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
        }
    }
}

// Paths beside the identifier: each names its own file, the identifier the
// rest, and the format follows the input's name unless --format says. The
// files are the bytes the identifier's run writes.
TEST(RecoveryProgram, PathsOnTheCommandLine)
{
    Simulation sim;
    const Problem pb = converging_problem(sim);
    TempDir ref;
    write_problem_file(ref / "input0.txt", Layout::recovery, pb);
    ASSERT_EQ(run_program({bin, "--seed", "4", "--report"}, ref.path.string()).status, 0);
    const std::string output = read_text(ref / "output0.txt"), report = read_text(ref / "report0.txt");

    struct Case {
        std::vector<std::string> args;  // after --seed 4
        int status;
        std::map<std::string, std::string> files;  // written, with their bytes ("" unchecked)
        const char* err = "";                      // in stderr
    };
    const Case cases[] = {
        {{"--input", "in/p.txt", "--output", "out/r.txt", "--report=out/rep.txt"}, 0,
         {{"out/r.txt", output}, {"out/rep.txt", report}}},
        // The identifier names what no path is given for.
        {{"7", "--input", "in/p.txt", "--report"}, 0,
         {{"output7.txt", output}, {"report7.txt", report}}},
        // A bare word after --report is the identifier, as it always was.
        {{"--report", "8", "--input", "in/p.txt"}, 0,
         {{"output8.txt", output}, {"report8.txt", report}}},
        {{"--input", "in/p.h5"}, 0, {{"output0.h5", ""}}},
        {{"--input", "in/p.h5", "--output", "out/r.hdf5"}, 0, {{"out/r.hdf5", ""}}},
        {{"--input", "in/p.txt", "--output", "out/r.h5", "--format", "text"}, 0,
         {{"out/r.h5", output}}},
        {{"--input", "in/p.txt", "--output", "out/r.h5"}, 1, {},
         "--output out/r.h5: its name says another format than --input in/p.txt's"},
        // A .mat name is MATLAB's, read and written as --format mat does.
        {{"--input", "in/p.mat"}, 0, {{"output0.mat", ""}}},
        {{"--input", "in/p.mat", "-o", "out/r.mat"}, 0, {{"out/r.mat", ""}}},
        {{"--format", "mat", "--input", "in/p.mat", "--output", "out/r.mat"}, 0,
         {{"out/r.mat", ""}}},
        {{"--input", "in/p.mat", "--output", "out/r.h5"}, 1, {},
         "--output out/r.h5: its name says another format than --input in/p.mat's"},
        {{"--format", "h5", "--input", "in/p.mat"}, 2, {}, "in/p.mat: "},
        {{"-o", "out/r.txt", "--report=out/rep.txt", "--input", "in/p.txt"}, 0,
         {{"out/r.txt", output}, {"out/rep.txt", report}}},
        {{"--input", "in/p.txt", "--output", "out/r.txt", "--report=out/r.txt"}, 1, {},
         "--report: out/r.txt is the result's path too"},
        {{"--input", ""}, 1, {}, "--input: the path is empty"},
        {{"--input", "in/none.txt"}, 2, {}, "in/none.txt: cannot open"},
        {{"in/p.txt"}, 2, {}, "(a file's path goes with --input)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(args_label(c.args));
        TempDir dir;
        std::filesystem::create_directory(dir / "in");
        std::filesystem::create_directory(dir / "out");
        write_problem_file(dir / "in/p.txt", Layout::recovery, pb);
        write_h5_problem_file(dir / "in/p.h5", Layout::recovery, pb);
        write_mat_problem_file(dir / "in/p.mat", Layout::recovery, pb);
        const auto before = snapshot(dir.path);
        std::vector<std::string> argv{bin, "--seed", "4"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program(argv, dir.path.string());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(snapshot(dir.path), before);
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 1 ? 2 : 1) << r.err;
        }
        for (const auto& [name, bytes] : c.files) {
            ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
            if (!bytes.empty()) {
                EXPECT_EQ(read_text(dir / name), bytes) << name;
            }
        }
    }
}

// The identifier itself names an existing file: the message says how to read it.
TEST(RecoveryProgram, AnIdentifierThatIsAFileNameSaysToUseInput)
{
    TempDir dir;
    write_text(dir / "input7.txt", tiny());
    const RunResult r = run_program({bin, "input7.txt"}, dir.path.string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "inputinput7.txt.txt: cannot open: No such file or directory (input7.txt is "
                     "a file: to read it, give --input input7.txt)\n");
}

// --progress adds lines on stderr only: stdout and the files are those of the
// run without it. Away from a terminal every try ends with a line, the solve
// with "done:" after any warning; the lines between (at most one per
// solve_progress_log_s) depend on the clock and are not looked at.
TEST(RecoveryProgram, ProgressGoesToStderrOnly)
{
    Simulation sim;
    Problem pb = converging_problem(sim);
    pb.s.disp = 1;
    Problem raw = pb;  // far from the solver's scale: every try misfits
    for (double& v : raw.y)
        v *= 1e3;
    struct Case {
        const char* what;
        const Problem* problem;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // in this order, each the start of a line of stderr
    };
    const Case cases[] = {
        {"one try", &pb, {}, {"try 1/1: ", "done: 1 try, "}},
        {"three tries of a misfit", &raw, {"--tries", "3", "--residual-tol", "1e-9"},
         {"try 1/3: ", "try 2/3: ", "try 3/3: ", "input0.txt: warning", "done: 3 tries, "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir plain, shown;
        for (const TempDir* d : {&plain, &shown})
            write_problem_file(*d / "input0.txt", Layout::recovery, *c.problem);
        std::vector<std::string> argv{bin, "--seed", "5", "--report"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult a = run_program(argv, plain.path.string());
        argv.push_back("--progress");
        const RunResult b = run_program(argv, shown.path.string());
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(read_text(plain / "output0.txt"), read_text(shown / "output0.txt"));
        EXPECT_EQ(read_text(plain / "report0.txt"), read_text(shown / "report0.txt"));
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            const std::size_t found = b.err.find("\n" + line, at == 0 ? 0 : at);
            const bool first = at == 0 && b.err.rfind(line, 0) == 0;
            ASSERT_TRUE(first || found != std::string::npos) << line << " in\n" << b.err;
            at = first ? line.size() : found + 1 + line.size();
        }
        EXPECT_NE(b.err.find(", residual "), std::string::npos) << b.err;
        EXPECT_EQ(b.err.find('\r'), std::string::npos) << "no terminal: no line rewritten";
    }
}

// On a terminal the progress is one line rewritten in place: every line starts
// by returning to the line's start and clears what a longer one left; the end
// of each try and the last line stay.
TEST(RecoveryProgram, ProgressOnATerminalRewritesItsLine)
{
    Simulation sim;
    TempDir dir;
    write_problem_file(dir / "input0.txt", Layout::recovery, converging_problem(sim));
    termios raw{};
    cfmakeraw(&raw);  // no translation of line ends
    int tty = -1;
    const pid_t pid = forkpty(&tty, nullptr, &raw, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        exec_in({bin, "--seed", "5", "--progress"}, dir.path.string());
    }
    // Read until the program closes the terminal; the bound is a hang guard only.
    std::string err;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{tty, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0)
            continue;
        const ssize_t got = read(tty, buf, sizeof buf);
        if (got <= 0)
            break;
        err.append(buf, static_cast<std::size_t>(got));
    }
    close(tty);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << err;
    const std::size_t try_end = err.find("\rtry 1/1: ");
    ASSERT_NE(try_end, std::string::npos) << err;
    EXPECT_NE(err.find(", residual ", try_end), std::string::npos) << err;
    EXPECT_NE(err.find("\033[K\n\rdone: 1 try, "), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(" elapsed\033[K\n")) << err;
}

TEST(RecoveryProgram, ChannelPathFromTheEnvironment)
{
    struct Case {
        const char* value;
        int status;
    };
    // A bad value is refused like a bad option: one line, status 1, nothing written.
    const Case cases[] = {{"scalar", 0}, {"", 0}, {"bogus", 1}, {"Scalar", 1}, {"avx2 ", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("VELMORA_SIMD=") + c.value);
        TempDir dir;
        write_text(dir / "input0.txt", tiny());
        const RunResult r =
            run_program({"env", std::string("VELMORA_SIMD=") + c.value, bin}, dir.path.string());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(std::filesystem::exists(dir / "output0.txt"), c.status == 0);
        if (c.status != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(std::string("VELMORA_SIMD=") + c.value + ": unknown"),
                      std::string::npos)
                << r.err;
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
    Simulation sim;
    const Problem pb = converging_problem(sim);
    TempDir dir;
    write_problem_file(dir / "input0.txt", Layout::recovery, pb);
    RunResult r = run_program({bin, "--seed", "8"}, dir.path.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string first = read_text(dir / "output0.txt");
    ASSERT_EQ(run_program({bin, "--seed", "8"}, dir.path.string()).status, 0);
    EXPECT_EQ(read_text(dir / "output0.txt"), first);

    EXPECT_TRUE(recovers(sim.truth, read_complex_file(dir / "output0.txt"), 1e-2));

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
    // Converged: the tiny problem settles at once (eps large) at a residual
    // within a tolerance as wide.
    write_text(dir / "input0.txt", tiny("0.01 0.5 0 1 100 1e300 0 0 1", "0 2  0 1", "0.2 0.2"));
    RunResult r = run_program({bin, "--seed", "3", "--report", "--residual-tol", "2"}, dir.path.string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string rep = read_text(dir / "report0.txt");
    EXPECT_EQ(rep.rfind("row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total\n0\t", 0), 0u) << rep;
    EXPECT_NE(rep.find("\t1\t1\t"), std::string::npos) << rep;  // one sweep, one try
    EXPECT_NE(rep.find("\tconverged\t1\n"), std::string::npos) << rep;

    // y = 0 has no relative residual: the same solve is no fit, whatever the
    // tolerance, and the accelerated one stops at once as failed.
    write_text(dir / "input2.txt", tiny("0.01 0.5 0 1 100 1e300 0 0 1", "0 2  0 1", "0 0"));
    r = run_program({bin, "2", "--seed", "3", "--report", "--residual-tol", "2"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_text(dir / "report2.txt").find("0\tnan\t1\t1\t"), std::string::npos);
    EXPECT_NE(read_text(dir / "report2.txt").find("\tmisfit\t1\n"), std::string::npos);
    EXPECT_EQ(r.err, "input2.txt: warning: the relative residual after 1 sweeps cannot be computed "
                     "(the magnitudes have no finite, non-zero norm); nothing may have been recovered\n");
    r = run_program({bin, "2", "--seed", "3", "--report", "--accelerate"}, dir.path.string());
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "fail\n");
    EXPECT_EQ(r.err, "input2.txt: every magnitude in y is 0: with no relative residual to judge a "
                     "fit by, the accelerated solve stops at once (status fail)\n");
    EXPECT_EQ(read_text(dir / "report2.txt"),
              "row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total\n0\tnan\t0\t1\tnan\tfail\t0\n");
    EXPECT_EQ(read_text(dir / "output2.txt"), "0\n0\n");

    // Failed: a NaN magnitude, tried twice.
    write_text(dir / "input1.txt", tiny("0.01 0.5 0 1 4 0 0 0 1", "0 2  0 1", "nan 1.0"));
    r = run_program({bin, "1", "--seed", "3", "--report", "--tries", "2"}, dir.path.string());
    EXPECT_EQ(r.status, 3);
    rep = read_text(dir / "report1.txt");
    // The kept try's one sweep, and two in all.
    EXPECT_NE(rep.find("0\tnan\t1\t2\tnan\tfail\t2\n"), std::string::npos) << rep;
    EXPECT_TRUE(std::filesystem::exists(dir / "output1.txt"));

    // --tries takes a positive count.
    EXPECT_EQ(run_program({bin, "--tries", "0"}, dir.path.string()).status, 1);
}

TEST(RecoveryProgram, H5AndMatResultsHoldTheExactValuesTheTextResultRounds)
{
    Simulation sim;
    const Problem pb = converging_problem(sim);
    Problem failing = pb;
    // Data a thousand times the solver's scale, run without options, end in
    // "fail": entries whose real part is NaN are 0 + 0i in both files.
    for (double& v : failing.y)
        v *= 1e3;
    failing.s.p_prms[2] *= 1e6;

    struct Case {
        const char* what;
        const Problem* problem;
        std::vector<std::string> args;
        // Solved here too: only the first case may be, as the program's own
        // draws are a fresh process's (seeding does not reset the normal pairs).
        bool in_process;
    };
    const Case cases[] = {
        {"converging", &pb, {"--seed", "8"}, true},
        {"retried at the solver's scale", &pb, {"--seed", "8", "--normalize", "--tries", "2"}, false},
        {"failing", &failing, {"--seed", "8"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_problem_file(dir / "input0.txt", Layout::recovery, *c.problem);
        write_h5_problem_file(dir / "input0.h5", Layout::recovery, *c.problem);
        write_mat_problem_file(dir / "input0.mat", Layout::recovery, *c.problem);
        std::vector<std::string> text_run{bin};
        text_run.insert(text_run.end(), c.args.begin(), c.args.end());
        const RunResult rt = run_program(text_run, dir.path.string());
        if (c.problem == &failing) {
            EXPECT_EQ(rt.status, 3) << "the case must reach \"fail\"";
        }
        const std::vector<std::string> lines = text_entries(read_text(dir / "output0.txt"));
        std::vector<std::complex<double>> x;
        for (const std::string format : {"h5", "mat"}) {
            SCOPED_TRACE(format);
            const std::string output = "output0." + format;
            std::vector<std::string> h5_run = text_run;
            h5_run.insert(h5_run.end(), {"--format", format});
            const RunResult rh = run_program(h5_run, dir.path.string());
            EXPECT_EQ(rt.status, rh.status) << rh.err;
            EXPECT_EQ(rt.out, rh.out);
            const std::string h5_bytes = read_text(dir / output);
            run_program(h5_run, dir.path.string());
            EXPECT_TRUE(read_text(dir / output) == h5_bytes) << "the same run writes the same bytes";

            ResultShape shape;
            read_h5_result_file(dir / output, shape, x);
            EXPECT_FALSE(shape.matrix);
            EXPECT_EQ(shape.matlab, format == "mat");
            ASSERT_EQ(lines.size(), x.size());
            for (std::size_t j = 0; j < x.size(); ++j) {
                SCOPED_TRACE(j);
                if (lines[j] == "0\n0\n")
                    EXPECT_EQ(x[j], std::complex<double>(0, 0));
                else
                    EXPECT_EQ(entry_text(x[j]), lines[j]);
            }
        }

        // The exact doubles of the same solve in this process.
        if (c.in_process) {
            freeze_clock(8);
            seed_random(current_time());
            std::vector<std::complex<double>> a(static_cast<std::size_t>(c.problem->n));
            draw_start(c.problem->n, a);
            RowOutcome out;
            solve_row(pattern_view(*c.problem, Layout::recovery), c.problem->y,
                      c.problem->s, RowOptions{}, 0, current_time(),
                      sweep_lines(c.problem->s.disp), process_random(), a, out);
            EXPECT_EQ(out.status, SolveStatus::converged);
            for (std::size_t j = 0; j < a.size(); ++j) {
                const std::complex<double> want =
                    std::isnan(a[j].real()) ? std::complex<double>(0, 0) : a[j];
                EXPECT_EQ(std::bit_cast<std::uint64_t>(x[j].real()),
                          std::bit_cast<std::uint64_t>(want.real()));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(x[j].imag()),
                          std::bit_cast<std::uint64_t>(want.imag()));
            }
        }
    }
}

TEST(RecoveryProgram, BadH5InputIsReportedAndTouchesNoResult)
{
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> make;  // puts input0.h5 in place, or not
        const char* message;
    };
    Problem cal;
    cal.m = 1;
    cal.n = 1;
    cal.p = 1;
    cal.nnz = 1;
    cal.jc = {0, 1};
    cal.ir = {0};
    cal.y = {1};
    const Case cases[] = {
        {"missing file", [](const TempDir&) {}, "input0.h5: cannot open: No such file"},
        {"text under an .h5 name", [](const TempDir& d) { write_text(d / "input0.h5", tiny()); },
         "input0.h5: cannot open: not an HDF5 file"},
        {"calibration layout",
         [&](const TempDir& d) { write_h5_problem_file(d / "input0.h5", Layout::calibration, cal); },
         "input0.h5: attribute layout: \"calibration\", expected \"recovery\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir);
        write_text(dir / "output0.h5", "older result\n");
        const auto before = files_in(dir);
        const RunResult r = run_program({bin, "--seed", "1", "--format", "h5"}, dir.path.string());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(read_text(dir / "output0.h5"), "older result\n");
        EXPECT_EQ(files_in(dir), before);
    }
    TempDir dir;
    write_text(dir / "input0.txt", tiny());
    const RunResult r = run_program({bin, "--format", "hdf5"}, dir.path.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--format"), std::string::npos) << r.err;
}

// Data in their own units, run without options: the first, heavily damped
// sweep barely moves, the stopping rule calls it converged, and the residual
// shows that nothing fits. Result and status stay the algorithm's; the report
// and one warning line say so, and --normalize is suggested because the scale
// is far from the solver's. Within the tolerance nothing is said.
TEST(RecoveryProgram, AFitThatIsNoFitSaysSo)
{
    TempDir dir;
    write_text(dir / "inputu2.txt", read_text(VELMORA_OWN_UNITS_INPUT));
    RunResult r = run_program({bin, "u2", "--seed", "11", "--report"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "inputu2.txt: warning: relative residual 7.650e-01 after 1 sweeps is above "
              "--residual-tol 0.01; nothing may have been recovered; the magnitudes' scale is far "
              "from the solver's: try --normalize\n");
    EXPECT_EQ(read_text(dir / "reportu2.txt"),
              "row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total\n"
              "0\t7.649631e-01\t1\t1\t4.782851e-10\tmisfit\t1\n");

    // A tolerance above the residual accepts the same solve as converged.
    r = run_program({bin, "u2", "--seed", "11", "--report", "--residual-tol", "0.9"}, dir.path.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(read_text(dir / "reportu2.txt").find("\tconverged\t"), std::string::npos);

    // With --normalize the same data are recovered, and nothing is said.
    r = run_program({bin, "u2", "--seed", "11", "--report", "--normalize"}, dir.path.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // Ran out of sweeps far from a fit (t_max = 0 keeps the random start): misfit
    // too, and no hint at --normalize for data at the solver's scale.
    write_text(dir / "input0.txt", tiny("0.01 0.5 0 1 0 1e-8 0 0 1", "0 2  0 1", "1.4 1.4"));
    r = run_program({bin, "--seed", "3", "--report"}, dir.path.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("after 0 sweeps is above --residual-tol 0.01; nothing may have been recovered\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--normalize"), std::string::npos) << r.err;
    EXPECT_NE(read_text(dir / "report0.txt").find("\t0\t1\t0.000000e+00\tmisfit\t0\n"), std::string::npos);
}

// The memory check counts what the solve will take, not only what the reader
// holds, and a pipe, whose sizes its length cannot bound, is held to the memory
// available now. n = 1e9 needs 4 GB for jc (which the old check counted) but
// about 84 GB with the estimate and the solver's arrays.
TEST(RecoveryProgram, SizesBeyondMemoryAreRefusedFromAPipeToo)
{
    TempDir dir;
    const int writer = pipe_writer(dir / "input0.txt", "1 1000000000 0 0.01 0.5 0 1 0 1e-8 0 0 1 0 0 0");
    ASSERT_GT(writer, 0);
    const RunResult r = run_program({bin, "--seed", "1"}, dir.path.string(), 30);
    end_pipe_writer(writer);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("input0.txt: m, n: the arrays these sizes need"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("exceed the memory available"), std::string::npos) << r.err;
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"input0.txt"});
}

// An allocation that fails although the check passed (here an address-space
// limit the check does not see) ends in one line naming the file and the
// sizes, status 2 and no result, not in an abort.
TEST(RecoveryProgram, OutOfMemoryIsOneLine)
{
#if VELMORA_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    TempDir dir;
    const int n = 3'000'000;
    std::ostringstream text;
    text << "1 " << n << " 0\n0.01 0.5 0 1 10 1e-8 0 0 1\n";
    for (int i = 0; i <= n; ++i)
        text << "0 ";
    text << "\n1.0\n";
    write_text(dir / "input0.txt", text.str());
    write_text(dir / "output0.txt", "older result\n");
    // 150 MB of address space: the reader's 12 MB fit, the estimate and the
    // solver's arrays (about 250 MB) do not.
    const RunResult r = run_program({"/bin/sh", "-c", "ulimit -v 150000 && exec \"$0\" --seed 1", bin},
                                    dir.path.string());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "input0.txt: out of memory for m = 1, n = 3000000, nnz = 0\n");
    EXPECT_EQ(read_text(dir / "output0.txt"), "older result\n");
    EXPECT_EQ(files_in(dir).size(), 2u);
#endif
}

// Result and report are one set: when the result cannot be replaced, the old
// report is not replaced either; a replaced result keeps its permission bits.
TEST(RecoveryProgram, ResultAndReportAreReplacedTogether)
{
    TempDir dir;
    write_text(dir / "input0.txt", tiny());
    std::filesystem::create_directory(dir / "output0.txt");
    write_text(dir / "report0.txt", "older report\n");
    RunResult r = run_program({bin, "--seed", "1", "--report"}, dir.path.string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "output0.txt: cannot replace: Is a directory\n");
    EXPECT_EQ(read_text(dir / "report0.txt"), "older report\n");
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"input0.txt", "output0.txt", "report0.txt"}));

    std::filesystem::remove(dir / "output0.txt");
    write_text(dir / "output0.txt", "older result\n");
    ASSERT_EQ(chmod((dir / "output0.txt").c_str(), 0600), 0);
    r = run_program({bin, "--seed", "1", "--report"}, dir.path.string());
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "output0.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read_text(dir / "output0.txt"), "older result\n");
    EXPECT_NE(read_text(dir / "report0.txt"), "older report\n");
}

}  // namespace velmora
