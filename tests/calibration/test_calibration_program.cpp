// Velmora_Calibration run as a real MPI job under mpirun, on small problems
// built here.

#include "cgamp.hpp"
#include "sweep_lines.hpp"
#include "common.hpp"
#include "test_problem.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {

namespace {

const std::string calibration_bin = VELMORA_CALIBRATION_BIN;
const std::string recovery_bin = VELMORA_RECOVERY_BIN;

// Every mpirun here finishes in about a second, and in well under a minute in the
// sanitizer build on a loaded machine; a hang is a failure, not a wait.
constexpr double run_timeout_s = 120;
constexpr std::uint32_t seed = 20240611;
const std::string seed_arg = std::to_string(seed);

// A calibration problem from the simulator: m rows of n unknowns, each probed
// by the same 0/1 pattern of p = 4n probes; sparse rows (rho 0.5, E|x|^2 = 1/n)
// measured with noise of variance 0.01. With t_max 60 and vnf 1 in the file
// every row runs without "fail".
Problem make_problem(int m, int n = 16)
{
    Problem pb = simulate_calibration(m, n, 4 * n, 1.0 / n, 0.01, 12345).pb;
    pb.s.t_max = 60;
    pb.s.vnf = 1;
    return pb;
}

template <class T>
std::string joined(const std::vector<T>& v, std::size_t first = 0, std::size_t count = SIZE_MAX)
{
    std::ostringstream os;
    os.precision(17);
    const std::size_t last = std::min(v.size(), count == SIZE_MAX ? v.size() : first + count);
    for (std::size_t k = first; k < last; ++k)
        os << (k > first ? " " : "") << v[k];
    return os.str();
}

// The file's fields as lines: header, settings, jc, ir, y.
std::vector<std::string> calibration_lines(const Problem& pb)
{
    std::ostringstream settings;
    settings.precision(17);
    const SolverSettings& s = pb.s;
    settings << s.delta << ' ' << s.p_prms[0] << ' ' << s.p_prms[1] << ' ' << s.p_prms[2] << ' '
             << s.t_max << ' ' << s.eps << ' ' << s.disp << ' ' << s.damp << ' ' << s.vnf;
    return {std::to_string(pb.m) + " " + std::to_string(pb.n) + " " + std::to_string(pb.p) + " " +
                std::to_string(pb.ir.size()),
            settings.str(), joined(pb.jc), joined(pb.ir), joined(pb.y)};
}

std::string text_of(const std::vector<std::string>& lines)
{
    std::string t;
    for (const auto& l : lines)
        t += l + "\n";
    return t;
}

std::string calibration_text(const Problem& pb) { return text_of(calibration_lines(pb)); }

// Row k as a recovery-layout problem: the pattern's p probes are its m measurements.
std::string recovery_text(const Problem& pb, int k)
{
    auto lines = calibration_lines(pb);
    lines[0] = std::to_string(pb.p) + " " + std::to_string(pb.n) + " " + std::to_string(pb.ir.size());
    lines[4] = joined(pb.y, static_cast<std::size_t>(pb.p) * k, static_cast<std::size_t>(pb.p));
    return text_of(lines);
}

std::string result_text(std::span<const std::complex<double>> h)
{
    std::string t;
    char buf[result_entry_max];
    for (const auto& z : h)
        t.append(buf, format_entry(z, buf));
    return t;
}

// What the job must write under --seed: the master's start drawn over all
// m * n entries, then every row solved on its own slice of one array.
// draw_start leaves gaussrand's pair state half used, so a second call in the
// same process would not reproduce a fresh program's start; hence computed once.
const std::string& direct_result()
{
    static const std::string text = [] {
        const Problem pb = make_problem(6);
        freeze_clock(seed);
        seed_random(current_time());
        std::vector<std::complex<double>> h(static_cast<std::size_t>(pb.m * pb.n));
        draw_start(pb.n, h);
        const auto n = static_cast<std::size_t>(pb.n), p = static_cast<std::size_t>(pb.p);
        for (int row = 0; row < pb.m; ++row) {
            SolveStats st;
            const auto k = static_cast<std::size_t>(row);
            cgamp(PatternView{pb.n, pb.p, pb.jc, pb.ir}, std::span<const double>(pb.y).subspan(p * k, p),
                  pb.s, current_time(), sweep_lines(pb.s.disp), process_random(),
                  std::span<std::complex<double>>(h).subspan(n * k, n), &st);
            EXPECT_FALSE(st.failed) << "row " << row << " of the reference problem";
        }
        return result_text(h);
    }();
    return text;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> v;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);)
        v.push_back(l);
    return v;
}

// Lines [2 n k, 2 n (k + 1)) of a result: row k's n entries.
std::vector<std::string> row_lines(const std::string& result, int n, int k)
{
    const auto all = lines_of(result);
    const auto first = static_cast<std::size_t>(2 * n * k);
    if (all.size() < first + 2 * n)
        return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(first + 2 * n)};
}

RunResult run_calibration(int np, const std::vector<std::string>& args, const TempDir& dir)
{
    auto argv = mpirun_prefix(np);
    argv.push_back(calibration_bin);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string(), run_timeout_s);
}

std::string startup_lines(int procs, const std::string& id, const char* avg)
{
    return "I am master! :-) we are " + std::to_string(procs) +
           " processors. We will solve prblmid: " + id + ".\nAverage rows per processor is: " +
           avg + ".\n";
}

struct ProcessCase {
    int np;
    const char* id;         // "" runs without an identifier (input0.txt)
    int reported_procs;     // after the reduction to m = 6
    const char* avg;
};

void PrintTo(const ProcessCase& c, std::ostream* os)
{
    *os << "np " << c.np << ", id \"" << c.id << "\"";
}

class CalibrationOnProcesses : public testing::TestWithParam<ProcessCase> {};

}  // namespace

// One to four processes, and more processes than rows: the same bytes every
// time, equal to the rows solved one by one in this process, and the master's
// two lines on standard output and nothing else.
TEST_P(CalibrationOnProcesses, WritesTheDirectlySolvedRows)
{
    const ProcessCase& c = GetParam();
    const std::string id = *c.id ? c.id : "0";
    TempDir dir;
    write_text(dir / problem_file_name(id), calibration_text(make_problem(6)));

    std::vector<std::string> args = {"--seed", seed_arg};
    if (*c.id)
        args.insert(args.begin(), c.id);
    const RunResult r = run_calibration(c.np, args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, startup_lines(c.reported_procs, id, c.avg));
    const std::string result = read_text(dir / result_file_name(id));
    EXPECT_EQ(lines_of(result).size(), 2u * 6 * 16);
    EXPECT_EQ(result, direct_result());
}

INSTANTIATE_TEST_SUITE_P(
    ProcessCounts, CalibrationOnProcesses,
    testing::Values(ProcessCase{1, "7", 1, "6.000000"}, ProcessCase{2, "", 2, "3.000000"},
                    ProcessCase{3, "7", 3, "2.000000"}, ProcessCase{4, "x_1", 4, "1.500000"},
                    ProcessCase{9, "7", 6, "1.000000"}),
    [](const testing::TestParamInfo<ProcessCase>& info) {
        return "np" + std::to_string(info.param.np);
    });

// Both programs draw the same starting values under the same seed, so row 0 of
// the matrix is what the recovery program finds for row 0's problem alone.
TEST(CalibrationProgram, RowZeroMatchesTheRecoveryProgram)
{
    const Problem pb = make_problem(6);
    TempDir dir;
    write_text(dir / "input7.txt", calibration_text(pb));
    write_text(dir / "input8.txt", recovery_text(pb, 0));

    const RunResult cal = run_calibration(3, {"7", "--seed", seed_arg}, dir);
    ASSERT_EQ(cal.status, 0) << cal.err;
    const RunResult rec = run_program({recovery_bin, "8", "--seed", seed_arg}, dir.path.string(),
                                      run_timeout_s);
    ASSERT_EQ(rec.status, 0) << rec.err;

    const std::string recovered = read_text(dir / "output8.txt");
    ASSERT_EQ(lines_of(recovered).size(), 2u * pb.n);
    EXPECT_EQ(row_lines(read_text(dir / "output7.txt"), pb.n, 0), lines_of(recovered));
}

// A rank that finds the file unusable ends the whole job, even when only the
// master reads the faulty part and the workers are already waiting for rows.
TEST(CalibrationProgram, BadInputEndsTheJobWithStatus2AndNoResult)
{
    const auto good = calibration_lines(make_problem(6));
    const auto with = [&](std::size_t field, std::string text) {
        auto lines = good;
        lines[field] = std::move(text);
        return std::optional<std::string>(text_of(lines));
    };
    auto short_y = good;
    short_y[4] = joined(make_problem(6).y, 0, 6 * 64 - 3);
    auto bad_jc = make_problem(6);
    std::swap(bad_jc.jc[3], bad_jc.jc[4]);

    // 1e5 rows of 1e5 unknowns and no pattern: a 400 kB file whose m x n result
    // alone (160 GB) is more than the master can hold.
    std::ostringstream huge;
    huge << "100000 100000 1 0 0.01 0.5 0 1 0 1e-8 0 0 1\n";
    for (int i = 0; i <= 100000; ++i)
        huge << "0 ";
    for (int k = 0; k < 100000; ++k)
        huge << "1 ";

    struct Case {
        const char* what;
        std::optional<std::string> text;  // nullopt: no problem file at all
        const char* message;
    };
    const Case cases[] = {
        {"missing file (every rank)", std::nullopt, "input7.txt: cannot open"},
        {"rho outside [0, 1] (every rank)", with(1, "0.01 1.5 0 0.125 10 1e-8 0 0.97 1"),
         "input7.txt: rho: must lie in [0, 1], found 1.5"},
        {"the master's result too large for memory", huge.str(),
         "input7.txt: m, n, p: the arrays these sizes need"},
        {"t_max not an integer (every rank)", with(1, "0.01 0.5 0 0.125 ten 1e-8 0 0.97 1"),
         "t_max: expected an integer"},
        {"column starts decrease (every rank)", calibration_text(bad_jc),
         "column starts must not decrease"},
        {"y section short (master only)", text_of(short_y), "input7.txt:"},
        {"y value malformed (master only)", with(4, joined(make_problem(6).y, 0, 6 * 64 - 1) + " 0.5x"),
         "y[383]: expected a number"},
        // Read as the calibration layout it fails at nnz ("0.01"): the cause is named too.
        {"a recovery problem (every rank)", "2 1 2\n0.01 0.5 0 1 0 1e-8 0 0 1\n0 2\n0 1\n1.0 1.0\n",
         "input7.txt: nnz: expected an integer, found \"0.01\"; the file looks like a recovery "
         "problem (3 header numbers: m n nnz), but a calibration needs the calibration layout "
         "(m n p nnz)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.text)
            write_text(dir / "input7.txt", *c.text);
        const RunResult r = run_calibration(3, {"7", "--seed", seed_arg}, dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One rank says it, and the job ends without an abort (and its banner).
        EXPECT_EQ(r.err.find(c.message), r.err.rfind(c.message)) << r.err;
        EXPECT_EQ(r.err.find("MPI_ABORT"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "output7.txt"));
        EXPECT_EQ(r.out.find("I am master!"), std::string::npos) << r.out;
    }
}

TEST(CalibrationProgram, NoRowsWritesAnEmptyResult)
{
    Problem pb = make_problem(0);
    TempDir dir;
    write_text(dir / "input7.txt", calibration_text(pb));
    write_text(dir / "output7.txt", "older result\n");
    for (const int np : {1, 3}) {
        SCOPED_TRACE("np = " + std::to_string(np));
        const RunResult r = run_calibration(np, {"7", "--seed", seed_arg}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir / "output7.txt"));
        EXPECT_EQ(read_text(dir / "output7.txt"), "");
    }
}

// Rows whose magnitudes hold a NaN end in "fail", wherever they are solved; they
// are still written, every other row is unaffected, and the job exits 3.
TEST(CalibrationProgram, FailedRowsAreWrittenAndGiveStatus3)
{
    struct Case {
        const char* what;
        int np;
        std::vector<int> bad_rows;
        const char* message;
    };
    // On 3 processes the blocks are rows 0-1 (master), 2-3 and 4-5.
    const Case cases[] = {
        {"a row of the master's block", 3, {1}, "1 of 6 rows failed"},
        {"rows of two workers' blocks", 3, {3, 4}, "2 of 6 rows failed"},
        {"first and last row, one process", 1, {0, 5}, "2 of 6 rows failed"},
    };
    const Problem good = make_problem(6);
    const std::string expected = direct_result();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Problem pb = good;
        for (const int k : c.bad_rows)
            pb.y[static_cast<std::size_t>(pb.p * k + 5)] = NAN;
        TempDir dir;
        write_text(dir / "input7.txt", calibration_text(pb));

        const RunResult r = run_calibration(c.np, {"7", "--seed", seed_arg}, dir);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const std::string out = read_text(dir / "output7.txt");
        ASSERT_EQ(lines_of(out).size(), 2u * 6 * 16);
        for (int k = 0; k < pb.m; ++k) {
            SCOPED_TRACE("row " + std::to_string(k));
            const bool bad = std::find(c.bad_rows.begin(), c.bad_rows.end(), k) != c.bad_rows.end();
            if (bad)
                EXPECT_NE(row_lines(out, pb.n, k), row_lines(expected, pb.n, k));
            else
                EXPECT_EQ(row_lines(out, pb.n, k), row_lines(expected, pb.n, k));
        }
        const auto fails = lines_of(r.out);
        EXPECT_EQ(std::count(fails.begin(), fails.end(), "fail"),
                  static_cast<std::ptrdiff_t>(c.bad_rows.size()));
    }
}

// A row whose magnitudes are all 0 has no relative residual: under
// --accelerate it runs no sweep and fails at once, written as failed rows are,
// and the other rows are solved as without it.
TEST(CalibrationProgram, ARowOfZeroMagnitudesFailsAtOnceUnderAccelerate)
{
    const Problem good = make_problem(6);
    Problem pb = good;
    std::fill(pb.y.begin() + 3 * pb.p, pb.y.begin() + 4 * pb.p, 0.0);
    TempDir dir;
    write_text(dir / "input7.txt", calibration_text(good));
    const std::vector<std::string> args = {"7", "--seed", seed_arg, "--accelerate", "--report"};
    ASSERT_EQ(run_calibration(2, args, dir).status, 0);
    const std::string expected = read_text(dir / "output7.txt");
    write_text(dir / "input7.txt", calibration_text(pb));
    const RunResult r = run_calibration(2, args, dir);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("1 of 6 rows failed"), std::string::npos) << r.err;
    const std::string out = read_text(dir / "output7.txt");
    for (int k = 0; k < pb.m; ++k) {
        SCOPED_TRACE("row " + std::to_string(k));
        if (k == 3)
            EXPECT_EQ(row_lines(out, pb.n, k), std::vector<std::string>(2 * pb.n, "0"));
        else
            EXPECT_EQ(row_lines(out, pb.n, k), row_lines(expected, pb.n, k));
    }
    EXPECT_NE(read_text(dir / "report7.txt").find("\n3\tnan\t0\t1\tnan\tfail\t0\n"), std::string::npos)
        << read_text(dir / "report7.txt");
}

// --help is answered once, by the master, not once per process.
// Paths beside the identifier give the identifier's bytes, on every schedule's
// files: the result, the report and the checkpoint. A second identifier is
// refused before anything is read, in one line from one rank.
TEST(CalibrationProgram, PathsOnTheCommandLine)
{
    const std::string problem = calibration_text(make_problem(6));
    TempDir ref;
    write_text(ref / "input7.txt", problem);
    ASSERT_EQ(run_calibration(2, {"7", "--seed", seed_arg, "--report"}, ref).status, 0);
    const std::string output = read_text(ref / "output7.txt"), report = read_text(ref / "report7.txt");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> files;  // in out/, with the names' bytes
        const char* err = "";
    };
    const Case cases[] = {
        {{"--input", "in/p.txt", "--output", "out/r.txt", "--report=out/rep.txt"}, 0, {"r.txt", "rep.txt"}},
        {{"--input", "in/p.txt", "--output", "out/r.txt", "--report=out/rep.txt",
          "--checkpoint=out/ck.bin", "--schedule", "dynamic"}, 0, {"r.txt", "rep.txt"}},
        {{"7", "8", "--input", "in/p.txt"}, 1, {},
         "arguments after the identifier \"7\": \"8\": one problem a run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(args_label(c.args));
        TempDir dir;
        std::filesystem::create_directory(dir / "in");
        std::filesystem::create_directory(dir / "out");
        write_text(dir / "in/p.txt", problem);
        std::vector<std::string> args{"--seed", seed_arg};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_calibration(2, args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(c.err), r.err.rfind(c.err)) << r.err;
        }
        std::vector<std::string> written;
        for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
            written.push_back(e.path().filename().string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.files) << "the checkpoint is removed with the result written";
        for (const std::string& f : c.files)
            EXPECT_EQ(read_text(dir / ("out/" + f)), f == "r.txt" ? output : report) << f;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                                std::filesystem::directory_iterator()),
                  2)
            << "nothing beside in/ and out/";
    }
}

TEST(CalibrationProgram, HelpIsPrintedOnce)
{
    TempDir dir;
    const RunResult r = run_calibration(3, {"--help"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("--seed") != std::string::npos; }),
              1)
        << r.out;
}

TEST(CalibrationProgram, BadChannelPathEndsEveryRankWithStatus1)
{
    TempDir dir;
    write_text(dir / "input0.txt", calibration_text(make_problem(4)));
    auto argv = mpirun_prefix(3);
    argv.insert(argv.begin(), {"env", "VELMORA_SIMD=bogus"});
    argv.push_back(calibration_bin);
    const RunResult r = run_program(argv, dir.path.string(), run_timeout_s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "output0.txt"));
    // Said once, by the master, not once per rank.
    std::size_t said = 0;
    for (std::size_t at = r.err.find("VELMORA_SIMD=bogus: unknown"); at != std::string::npos;
         at = r.err.find("VELMORA_SIMD=bogus: unknown", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << r.err;
}

// The real-data options: normalisation, restarts and the report give the same
// bytes on one process and on three, and the report has one line per row.
TEST(CalibrationOptions, SameOnOneAndThreeProcesses)
{
    Problem pb = make_problem(5);
    // Magnitudes in the data's own units, far from the solver's scale.
    for (double& v : pb.y)
        v *= 40;
    pb.s.delta *= 1600;
    pb.s.p_prms[2] *= 1600;
    pb.s.t_max = 40;
    std::string results[2], reports[2];
    for (int k = 0; k < 2; ++k) {
        TempDir dir;
        write_text(dir / "input0.txt", calibration_text(pb));
        const RunResult r = run_calibration(k == 0 ? 1 : 3,
                                            {"--seed", seed_arg, "--normalize", "--tries", "3",
                                             "--residual-tol", "1e-9", "--report"},
                                            dir);
        ASSERT_EQ(r.status, 0) << r.err;
        results[k] = read_text(dir / "output0.txt");
        reports[k] = read_text(dir / "report0.txt");
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(reports[0], reports[1]);
    const auto lines = lines_of(reports[0]);
    ASSERT_EQ(lines.size(), 6u) << reports[0];
    EXPECT_EQ(lines[0], "row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total");
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(lines[row + 1].rfind(std::to_string(row) + "\t", 0), 0u) << lines[row + 1];
        EXPECT_NE(lines[row + 1].find("\t3\t"), std::string::npos) << "three tries: " << lines[row + 1];
    }
}

// Three copies of data in their own units as three rows: under --seed 11 one
// row stops after one sweep without a fit (misfit), one fails and one
// converges, whatever the process count. The master counts the misfit rows,
// its workers' included, in one warning line; fail still sets the status.
TEST(CalibrationProgram, MisfitRowsAreCountedInOneWarning)
{
    std::istringstream in(read_text(VELMORA_OWN_UNITS_INPUT));
    int m = 0, n = 0, nnz = 0;
    in >> m >> n >> nnz;
    std::vector<std::string> tokens;
    for (std::string t; in >> t;)
        tokens.push_back(t);
    const auto y_begin = tokens.begin() + 9 + (n + 1) + nnz;
    std::ostringstream text;
    text << "3 " << n << ' ' << m << ' ' << nnz << '\n';
    for (auto it = tokens.begin(); it != y_begin; ++it)
        text << *it << ' ';
    for (int row = 0; row < 3; ++row)
        for (auto it = y_begin; it != tokens.end(); ++it)
            text << ' ' << *it;
    text << '\n';

    for (const int np : {1, 3}) {
        SCOPED_TRACE("np " + std::to_string(np));
        TempDir dir;
        write_text(dir / "input7.txt", text.str());
        const RunResult r = run_calibration(np, {"7", "--seed", "11", "--report"}, dir);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("input7.txt: warning: 1 of 3 rows end with a relative residual above "
                             "--residual-tol 0.01 (status misfit); they may not have been "
                             "recovered; the magnitudes' scale is far from the solver's: try "
                             "--normalize\n"),
                  std::string::npos)
            << r.err;
        const auto report = lines_of(read_text(dir / "report7.txt"));
        ASSERT_EQ(report.size(), 4u);
        EXPECT_NE(report[1].find("\tmisfit"), std::string::npos) << report[1];
        EXPECT_NE(report[2].find("\tfail"), std::string::npos) << report[2];
        EXPECT_NE(report[3].find("\tconverged"), std::string::npos) << report[3];
    }
}

}  // namespace velmora
