// The simulator and the scorer as programs, and the whole path a user takes:
// simulate, solve, score.

#include "h5_file.hpp"
#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "mat_problem_file.hpp"
#include "problem_file.hpp"
#include "same_problem.hpp"
#include "score.hpp"
#include "simulate.hpp"
#include "test_support.hpp"

#include <bit>
#include <filesystem>
#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace velmora {

namespace {

// Runs the simulator, scorer, converter and solvers as separate processes inside temporary
// directories and judges them by exit status, printed text and the files left behind. The tests
// walk a table of cases or a chain of commands, with run() starting each small tool and
// run_program called directly where a solver, an MPI launcher or Python leads the command line.
// The programs share nothing but files, so the order of calls matters: a problem has to be
// simulated before it is solved or converted, and truth and output have to exist before they are
// scored. Binary paths are macros fixed at build time.
const std::string simulate_bin = VELMORA_SIMULATE_BIN;
const std::string score_bin = VELMORA_SCORE_BIN;

using Args = std::vector<std::string>;

// The argument list is taken by value, so putting the binary in front leaves the caller's list
// alone; one test runs the same list twice. The program works in dir, which is why the tests pass
// bare file names and then look for them under dir.
RunResult run(const std::string& bin, Args args, const TempDir& dir)
{
    args.insert(args.begin(), bin);
    return run_program(args, dir.path.string());
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every row of result against truth, for rows of n.
std::vector<RowScore> scores(const TempDir& dir, const std::string& result, std::size_t n)
{
    // The truth name is fixed at truth0.txt, so this only fits a directory where the simulator ran
    // with its default identifier. The result has n entries per row and one score per row, e.g.
    // 256 entries with n = 64 give 4 scores.
    return score_rows(read_complex_file(dir / "truth0.txt"), read_complex_file(dir / result), n);
}

}  // namespace

TEST(ToolsSimulateProgram, DefaultSizesAndSettings)
{
    // The expected sizes are spelled out as products to show the default ratio of four
    // measurements per unknown: 4 * 128 = 512 for recovery's m, 4 * 64 = 256 for calibration's p.
    // Recovery has no p, so 0 is expected there.
    struct Case {
        const char* layout;
        Layout as;
        int m, n, p;
    };
    const Case cases[] = {
        {"recovery", Layout::recovery, 4 * 128, 128, 0},
        {"calibration", Layout::calibration, 16, 64, 4 * 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        TempDir dir;
        const RunResult r = run(simulate_bin, {"--layout", c.layout, "--seed", "1"}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        Problem pb;
        read_problem(dir / "input0.txt", c.as, true, 0, pb);
        EXPECT_EQ(pb.m, c.m);
        EXPECT_EQ(pb.n, c.n);
        EXPECT_EQ(pb.p, c.p);
        // p_prms[0] holds rho and p_prms[2] holds xv. The defaults are compared with the same
        // constants the simulator uses, so changing a constant needs no edit here, while the sizes
        // in the table do.
        EXPECT_EQ(pb.s.p_prms[0], default_rho);
        // E|x|^2 = rho xv = 2/n.
        EXPECT_DOUBLE_EQ(pb.s.p_prms[0] * pb.s.p_prms[2], 2.0 / c.n);
        EXPECT_EQ(pb.s.t_max, default_t_max);
        EXPECT_EQ(pb.s.damp, default_damp);
        EXPECT_EQ(pb.s.eps, default_eps);
        EXPECT_EQ(pb.s.vnf, default_vnf);
        EXPECT_EQ(pb.s.disp, 0);
        // density n E|x|^2 = 1 at the default scale.
        EXPECT_DOUBLE_EQ(pb.s.delta, default_relative_delta);
        // Recovery has one unknown vector however many measurements it takes; calibration has one
        // per row. The truth therefore holds 128 entries in the first case and 16 * 64 = 1024 in
        // the second.
        const std::size_t problems = c.as == Layout::calibration ? pb.m : 1;
        EXPECT_EQ(read_complex_file(dir / "truth0.txt").size(), problems * pb.n);
        EXPECT_TRUE(contains(r.out, "seed 1")) << r.out;
    }
}

TEST(ToolsSimulateProgram, OptionsReachTheFile)
{
    TempDir dir;
    // The sizes 3, 5 and 9 all differ, so two options wired to each other's field would show. The
    // leading 7 is the identifier and has to turn up in both file names.
    const RunResult r = run(simulate_bin,
                            {"7", "--layout", "calibration", "-m", "3", "-n", "5", "-p", "9",
                             "--rho", "0.25", "--energy", "100", "--delta", "0.125", "--t-max",
                             "12", "--eps", "1e-5", "--disp", "1", "--damp", "0.5", "--vnf", "2",
                             "--seed", "3"},
                            dir);
    ASSERT_EQ(r.status, 0) << r.err;
    Problem pb;
    read_problem(dir / "input7.txt", Layout::calibration, true, 0, pb);
    EXPECT_EQ(pb.m, 3);
    EXPECT_EQ(pb.n, 5);
    EXPECT_EQ(pb.p, 9);
    EXPECT_EQ(pb.s.p_prms[0], 0.25);
    // With xm left at its default the variance is 100 / 0.25 = 400, and these numbers divide
    // exactly, so plain equality is enough.
    EXPECT_EQ(pb.s.p_prms[2], 400);  // E|x|^2 / rho
    EXPECT_EQ(pb.s.delta, 0.125);
    EXPECT_EQ(pb.s.t_max, 12);
    // 1e-5 has no exact binary form. Exact equality thus also demands that the problem file's text
    // reads back as the very same double.
    EXPECT_EQ(pb.s.eps, 1e-5);
    EXPECT_EQ(pb.s.disp, 1);
    EXPECT_EQ(pb.s.damp, 0.5);
    EXPECT_EQ(pb.s.vnf, 2);
    // 3 rows of 5 unknowns; the 9 measurements per row do not enter the truth.
    EXPECT_EQ(read_complex_file(dir / "truth7.txt").size(), 15u);

    // The same seed writes the same files.
    TempDir again;
    // A second directory lets the repeat use the same identifier without overwriting the first
    // pair of files, which are still needed for the comparison.
    run(simulate_bin,
        {"7", "--layout", "calibration", "-m", "3", "-n", "5", "-p", "9", "--rho", "0.25",
         "--energy", "100", "--delta", "0.125", "--t-max", "12", "--eps", "1e-5", "--disp", "1",
         "--damp", "0.5", "--vnf", "2", "--seed", "3"},
        again);
    EXPECT_EQ(read_text(dir / "input7.txt"), read_text(again / "input7.txt"));
    EXPECT_EQ(read_text(dir / "truth7.txt"), read_text(again / "truth7.txt"));
}

TEST(ToolsSimulateProgram, BadRequestsExitWithAMessageAndWriteNothing)
{
    // Status 1 is a request that makes no sense and 2 is input or output that cannot be used; a
    // bad identifier counts as the latter because it would end up in a file name.
    struct Case {
        const char* name;
        Args args;
        int status;
        const char* message_part;
    };
    // The cases stop at different stages: --energy with --xv during parsing, -p and the low energy
    // in the simulator's own checks, density 2 and n = -3 only when simulate() throws. With n = -3
    // the default energy is not divided by n, so the run gets as far as that message.
    const Case cases[] = {
        {"p in the recovery layout", {"-p", "8"}, 1, "-p"},
        {"energy and xv together", {"--energy", "1", "--xv", "1"}, 1, "excludes"},
        {"energy below rho xm^2", {"--xm", "1", "--energy", "0.1"}, 1, "energy"},
        {"unknown layout", {"--layout", "dense"}, 1, "layout"},
        {"density outside [0, 1]", {"--density", "2"}, 1, "density"},
        {"negative size", {"-n", "-3"}, 1, "negative"},
        {"identifier with a slash", {"a/b"}, 2, "identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const RunResult r = run(simulate_bin, c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message_part)) << r.err;
        // A refusal has to come before the first file is opened, so not even an empty or partial
        // problem may remain.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
}

TEST(ToolsScoreProgram, ReportsRowsSummaryAndConjugation)
{
    TempDir dir;
    // Both rows are (1, i); row 0's estimate is i (1, i), row 1's is (1, -i),
    // which only conjugation aligns.
    write_text(dir / "truth.txt", "1\n0\n0\n1\n" "1\n0\n0\n1\n");
    // Each entry is two values, real part then imaginary part, so 0 1 -1 0 reads as (i, -1), which
    // is i times (1, i).
    write_text(dir / "est.txt", "0\n1\n-1\n0\n" "1\n0\n0\n-1\n");
    const RunResult r = run(score_bin, {"truth.txt", "est.txt", "-n", "2"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The text match asks for an error of exactly 0: a rounding residue such as 1.11e-16 would
    // print as 1.110e-16 and fail. The spaces follow from the scorer's column widths.
    EXPECT_TRUE(contains(r.out, "    0   0.000e+00  no\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "    1   0.000e+00  yes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "rows 2  median 0.000e+00  mean 0.000e+00  below 0.01: 2/2 = "
                                "1.000  conjugate: 1/2"))
        << r.out;

    // Without -n the four entries form one row, (1, i, 1, i) against (i, -1, 1, -i). Their inner
    // product has modulus 2, with or without conjugation, so the squared distance is 4 + 4 - 2 * 2
    // = 4 and the error is 2 / 2 = 1, well above the threshold of 0.5.
    const RunResult whole = run(score_bin, {"truth.txt", "est.txt", "--summary", "--threshold", "0.5"}, dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    // The table header ends in "conjugate" and a newline, while the summary writes "conjugate:"
    // with a colon, so this text is missing only when the header was left out.
    EXPECT_FALSE(contains(whole.out, "conjugate\n")) << whole.out;
    EXPECT_TRUE(contains(whole.out, "rows 1 ")) << whole.out;
    EXPECT_TRUE(contains(whole.out, "below 0.5: 0/1")) << whole.out;
}

// A text file records no row length: a matrix whose rows are right up to each
// one's own phase scores as a failure when taken as one vector. Without -n the
// scorer says so on stderr, naming the row length that scores well; what it
// prints on stdout stays the one vector's lines.
TEST(ToolsScoreProgram, AMatrixScoredAsOneVectorIsWarnedAbout)
{
    // 4 rows of 3 entries; row k's estimate is the truth turned by e^{i k}.
    std::string truth, rotated, same;
    char buf[128];
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j) {
            // Row 0 is turned by 0, row 1 by one radian, row 2 by two, so no single phase fits the
            // whole. Moduli are kept, so each row alone still matches perfectly.
            const std::complex<double> x(1.0 + j, 0.5 * k - j), e = std::polar(1.0, 1.0 * k) * x;
            // 17 significant digits bring a double back unchanged, so the file adds no error of
            // its own.
            std::snprintf(buf, sizeof buf, "%.17g\n%.17g\n", x.real(), x.imag());
            truth += buf;
            same += buf;
            std::snprintf(buf, sizeof buf, "%.17g\n%.17g\n", e.real(), e.imag());
            rotated += buf;
        }
    struct Case {
        const char* what;
        const std::string* est;
        std::vector<std::string> extra;
        const char* out;   // in stdout
        const char* warn;  // stderr; "" for none
    };
    // Three conditions lead to the warning: no -n, a whole-vector error not below the threshold,
    // and a row length that scores well. The second case drops the first condition and the third
    // drops the second, so both have to stay silent.
    const Case cases[] = {
        {"rows turned, no -n", &rotated, {}, "rows 1 ",
         "warning: without -n the 12 entries were scored as one vector (error "},
        {"rows turned, -n 3", &rotated, {"-n", "3"}, "below 0.01: 4/4", ""},
        {"one vector right as a whole", &same, {}, "below 0.01: 1/1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_text(dir / "truth.txt", truth);
        write_text(dir / "est.txt", *c.est);
        std::vector<std::string> args{"truth.txt", "est.txt", "--summary"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(score_bin, args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        // Tests the first character, so an empty string selects the branch that expects nothing at
        // all on stderr.
        if (*c.warn) {
            EXPECT_TRUE(contains(r.err, c.warn)) << r.err;
            // Rows of one entry would align too, since a turn keeps each modulus, so scoring well
            // is not enough: the suggestion has to be the real row length, 3.
            EXPECT_TRUE(contains(r.err, "as rows of 3 (-n 3) their median error is below 0.01"))
                << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(ToolsScoreProgram, FilesThatCannotBeComparedExit2)
{
    struct Case {
        const char* name;
        const char* truth;
        const char* est;
        Args extra;
        const char* message_part;
    };
    // Some of these fail while a file is read (the word in place of a number, the odd count),
    // others after both are in memory. Value positions count from 1, so "zero" is value 2. The
    // infinite truth does parse as a number and is refused by the scorer itself. In the second
    // case 6 values make 3 entries, which rows of 2 cannot divide.
    const Case cases[] = {
        {"different lengths", "1 0 0 1", "1 0", {}, "do not match"},
        {"rows that do not divide", "1 0 0 1 1 1", "1 0 0 1 1 1", {"-n", "2"}, "rows of length 2"},
        {"malformed estimate", "1 0", "1 zero", {}, "est.txt: value 2"},
        {"odd count", "1 0 1", "1 0 1", {}, "3 values"},
        {"empty truth", "", "", {}, "no entries"},
        {"infinite truth", "inf 0", "1 0", {}, "not finite"},
        // An error of about 1e600 has no double.
        {"an error beyond a double", "1e-300 0", "1e300 0", {}, "cannot be computed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Values are separated by spaces here and by newlines in the tests above; the reader takes
        // both.
        write_text(dir / "truth.txt", c.truth);
        write_text(dir / "est.txt", c.est);
        Args args = {"truth.txt", "est.txt"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(score_bin, args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.message_part)) << r.err;
    }

    TempDir dir;
    // A file that is not there is an input failure, status 2; leaving out a required argument on
    // the next line is a usage error, status 1.
    EXPECT_EQ(run(score_bin, {"missing.txt", "missing.txt"}, dir).status, 2);
    EXPECT_EQ(run(score_bin, {"only_one.txt"}, dir).status, 1);
}

TEST(ToolsPipeline, DefaultsRecoverAVectorFromFourMeasurementsPerUnknown)
{
    TempDir dir;
    // n = 64 keeps the solve near a second; m = 4n as by default.
    const RunResult sim = run(simulate_bin, {"-n", "64", "--seed", "20"}, dir);
    ASSERT_EQ(sim.status, 0) << sim.err;
    // No identifier is passed to the simulator or the solver, so they meet on 0: the one writes
    // input0.txt and truth0.txt, the other answers with output0.txt. Both seeds are fixed so that
    // the random draws do not change from run to run.
    const RunResult solve = run_program({VELMORA_RECOVERY_BIN, "--seed", "5"}, dir.path.string(), 120);
    ASSERT_EQ(solve.status, 0) << solve.out << solve.err;

    // The solution is checked twice: here through the library, which gives the error as a number,
    // and below through the scorer program, whose default threshold is the same 0.01.
    const auto rows = scores(dir, "output0.txt", 64);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_LT(rows[0].error, 1e-2);

    const RunResult score = run(score_bin, {"truth0.txt", "output0.txt"}, dir);
    ASSERT_EQ(score.status, 0) << score.err;
    EXPECT_TRUE(contains(score.out, "below 0.01: 1/1")) << score.out;
}

TEST(ToolsPipeline, DefaultsRecoverEveryRowOfACalibrationMatrix)
{
#ifndef VELMORA_CALIBRATION_BIN
    // The macro exists only when the calibration solver was built; otherwise the test is reported
    // as skipped rather than failed.
    GTEST_SKIP() << "Velmora_Calibration is not built";
#else
    TempDir dir;
    const RunResult sim = run(simulate_bin, {"--layout", "calibration", "-m", "4", "--seed", "21"}, dir);
    ASSERT_EQ(sim.status, 0) << sim.err;
    // The launcher's words have to come first, followed by the solver and its own options.
    Args argv = mpirun_prefix(2);
    argv.insert(argv.end(), {VELMORA_CALIBRATION_BIN, "--seed", "5"});
    const RunResult solve = run_program(argv, dir.path.string(), 240);
    ASSERT_EQ(solve.status, 0) << solve.out << solve.err;

    // 64 is the simulator's default n for calibration, as no -n was given above. Rows are scored
    // one by one because each may come back with its own phase.
    const auto rows = scores(dir, "output0.txt", 64);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t k = 0; k < rows.size(); ++k)
        EXPECT_LT(rows[k].error, 1e-2) << "row " << k;
#endif
}

namespace {

const std::string convert_bin = VELMORA_CONVERT_BIN;

// Reads a problem in whichever of the three formats it has. The MATLAB name is asked about first
// because a MATLAB v7.3 file is itself HDF5 underneath, so the question about HDF5 content alone
// would not tell the two apart. Whatever is neither is read as text.
Problem read_any(const std::string& path, Layout layout)
{
    Problem pb;
    if (has_mat_name(path))
        read_mat_problem(path, layout, [](const Problem&) { return 0.0; }, pb);
    else if (is_h5_file(path))
        read_h5_problem(path, layout, [](const Problem&) { return 0.0; }, pb);
    else
        read_problem(path, layout, true, 0, pb);
    return pb;
}

}  // namespace

// The simulator's MATLAB files hold its text files' problem and truth; text ->
// MATLAB -> text gives the same bytes, HDF5 -> MATLAB the same problem (the
// layout told by y or Y), and the scorer reads MATLAB truths.
TEST(ToolsConvertProgram, MatlabFilesBothWays)
{
    // result_shape is what the converter has to be told about a text truth: text stores no row
    // length, so the 5 by 6 calibration matrix needs -n 6, while a single vector needs nothing.
    struct Case {
        const char* layout;
        Layout as;
        Args result_shape;
    };
    const Case cases[] = {
        {"recovery", Layout::recovery, {}},
        {"calibration", Layout::calibration, {"-n", "6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        TempDir dir;
        const Args sim = {"--layout", c.layout, "-n", "6", "-m", "5", "--seed", "4"};
        ASSERT_EQ(run(simulate_bin, sim, dir).status, 0);
        // Same options and seed, so the same draws; identifier 2 keeps the text files of
        // identifier 0 in place for the comparisons.
        Args matsim = sim;
        matsim.insert(matsim.end(), {"2", "--format", "mat"});
        ASSERT_EQ(run(simulate_bin, matsim, dir).status, 0);
        EXPECT_TRUE(is_mat_file(dir / "input2.mat") && is_mat_file(dir / "truth2.mat"));
        expect_same_problem(read_any(dir / "input2.mat", c.as), read_any(dir / "input0.txt", c.as));

        // Only this step names the layout, because its input is text. The later ones read it from
        // the MATLAB or HDF5 file, and would fail if it had not been stored.
        ASSERT_EQ(run(convert_bin, {"problem", "input0.txt", "p.mat", "--layout", c.layout}, dir).status, 0);
        ASSERT_EQ(run(convert_bin, {"problem", "p.mat", "p.txt"}, dir).status, 0);
        EXPECT_EQ(read_text(dir / "p.txt"), read_text(dir / "input0.txt"));
        ASSERT_EQ(run(convert_bin, {"problem", "p.mat", "p.h5"}, dir).status, 0);
        ASSERT_EQ(run(convert_bin, {"problem", "p.h5", "q.mat"}, dir).status, 0);
        // q.mat is three conversions away from the text file (text, MATLAB, HDF5, MATLAB), so a
        // loss in any step shows here.
        expect_same_problem(read_any(dir / "q.mat", c.as), read_any(dir / "input0.txt", c.as));

        Args to_mat = {"result", "truth0.txt", "t.mat"};
        to_mat.insert(to_mat.end(), c.result_shape.begin(), c.result_shape.end());
        ASSERT_EQ(run(convert_bin, to_mat, dir).status, 0);
        // No -n on the way back: text output is a plain run of entries whatever the shape.
        ASSERT_EQ(run(convert_bin, {"result", "t.mat", "t.txt"}, dir).status, 0);
        EXPECT_EQ(read_text(dir / "t.txt"), read_text(dir / "truth0.txt"));
        // The MATLAB file is the truth and the text file plays the result. Without -n the row
        // length has to come from the MATLAB side, giving 5 rows of 6 for calibration; were it not
        // read, the 30 entries would count as one row.
        const RunResult sm = run(score_bin, {"--summary", "truth2.mat", "truth0.txt"}, dir);
        ASSERT_EQ(sm.status, 0) << sm.err;
        EXPECT_TRUE(contains(sm.out, c.as == Layout::calibration ? "rows 5 " : "rows 1 ")) << sm.out;
        EXPECT_TRUE(contains(sm.out, "below 0.01: ")) << sm.out;
    }
}

TEST(ToolsConvertProgram, SimulatedFilesComeBackByteForByte)
{
    struct Case {
        const char* layout;
        Layout as;
        Args result_shape;  // -n for the truth of a matrix
    };
    const Case cases[] = {
        {"recovery", Layout::recovery, {}},
        {"calibration", Layout::calibration, {"-n", "6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        TempDir dir;
        const Args sim = {"--layout", c.layout, "-n", "6", "-m", "5", "--seed", "4"};
        ASSERT_EQ(run(simulate_bin, sim, dir).status, 0);
        Args h5sim = sim;
        h5sim.insert(h5sim.end(), {"1", "--format", "h5"});
        ASSERT_EQ(run(simulate_bin, h5sim, dir).status, 0);
        TempDir again;
        ASSERT_EQ(run(simulate_bin, h5sim, again).status, 0);
        // Equality of whole files means nothing that varies between runs, such as a creation time,
        // may be stored. Comparing inside EXPECT_TRUE also keeps the binary contents out of a
        // failure message.
        EXPECT_TRUE(read_text(dir / "input1.h5") == read_text(again / "input1.h5"))
            << "the same seed writes the same bytes";

        // text -> HDF5 -> text: the same bytes; and the simulator's own HDF5 file
        // holds the same problem.
        ASSERT_EQ(run(convert_bin, {"problem", "input0.txt", "p.h5", "--layout", c.layout}, dir).status, 0);
        ASSERT_EQ(run(convert_bin, {"problem", "p.h5", "p.txt"}, dir).status, 0);
        EXPECT_EQ(read_text(dir / "p.txt"), read_text(dir / "input0.txt"));
        // input1.h5 came straight from the simulator and never passed through the converter, so
        // the two ways of writing HDF5 check each other.
        expect_same_problem(read_any(dir / "input1.h5", c.as), read_any(dir / "input0.txt", c.as));

        Args to_h5 = {"result", "truth0.txt", "t.h5"};
        to_h5.insert(to_h5.end(), c.result_shape.begin(), c.result_shape.end());
        ASSERT_EQ(run(convert_bin, to_h5, dir).status, 0);
        ASSERT_EQ(run(convert_bin, {"result", "t.h5", "t.txt"}, dir).status, 0);
        EXPECT_EQ(read_text(dir / "t.txt"), read_text(dir / "truth0.txt"));
        ResultShape ours, simulators;
        std::vector<std::complex<double>> a, b;
        // t.h5 was made from the text truth by the converter, truth1.h5 by the simulator directly;
        // shape and entries have to agree.
        read_h5_result_file(dir / "t.h5", ours, a);
        read_h5_result_file(dir / "truth1.h5", simulators, b);
        EXPECT_EQ(ours.matrix, simulators.matrix);
        EXPECT_EQ(ours.rows, simulators.rows);
        // The text truth is rounded to 16 decimals; the HDF5 one is not.
        ASSERT_EQ(a.size(), b.size());
        // Rounding to 16 decimals moves each part by at most half of 1e-16, so a complex entry
        // moves by up to about 0.71e-16, which stays under the limit.
        for (std::size_t k = 0; k < a.size(); ++k)
            EXPECT_NEAR(std::abs(a[k] - b[k]), 0, 1e-16) << k;

        // Scored in either format, with the matrix's row length from the file.
        const RunResult st = run(score_bin, {"--summary", "truth1.h5", "truth0.txt"}, dir);
        const RunResult sh = run(score_bin, {"--summary", "truth1.h5", "truth1.h5"}, dir);
        ASSERT_EQ(st.status, 0) << st.err;
        ASSERT_EQ(sh.status, 0) << sh.err;
        EXPECT_TRUE(contains(st.out, "below 0.01: ")) << st.out;
        EXPECT_TRUE(contains(sh.out, c.as == Layout::calibration ? "rows 5 " : "rows 1 ")) << sh.out;
    }
}

TEST(ToolsConvertProgram, OtherProgramsFilesComeBackNumericallyIdentical)
{
    TempDir dir;
    // The Python script fills the directory with the sample files used below, so it has to succeed
    // before the loop starts.
    ASSERT_EQ(run_program({VELMORA_PYTHON3, VELMORA_H5_CASES, dir.path.string()}, dir.path.string()).status, 0);
    struct Case {
        const char* file;
        Layout as;
    };
    for (const Case& c : {Case{"ok_float32_y.h5", Layout::calibration},
                          Case{"ok_uint_pattern.h5", Layout::recovery},
                          Case{"ok_fixed_spacepad.h5", Layout::recovery}}) {
        SCOPED_TRACE(c.file);
        // back.txt and back.h5 are written anew for each sample, so the converter has to replace
        // an existing output.
        ASSERT_EQ(run(convert_bin, {"problem", c.file, "back.txt"}, dir).status, 0);
        ASSERT_EQ(run(convert_bin, {"problem", "back.txt", "back.h5", "--layout",
                                    c.as == Layout::recovery ? "recovery" : "calibration"},
                      dir).status,
                  0);
        // Compared as problems, not as bytes: the samples come from another writer, so only the
        // values can be expected to survive.
        expect_same_problem(read_any(dir / "back.h5", c.as), read_any(dir / c.file, c.as));
    }
    ASSERT_EQ(run(convert_bin, {"result", "result_complex128.h5", "x.txt"}, dir).status, 0);
    // Real and imaginary parts alternate with 16 decimals each. The last value shows that the sign
    // of a negative zero is kept.
    EXPECT_EQ(read_text(dir / "x.txt"), "0.5000000000000000\n-0.2500000000000000\n"
                                        "-1.0000000000000000\n2.0000000000000000\n"
                                        "0.0000000000000000\n0.0000000000000000\n"
                                        "0.0000000000000000\n-0.0000000000000000\n");
}

TEST(ToolsConvertProgram, RefusalsExitWithOneLine)
{
    TempDir dir;
    // A problem in the recovery layout: the case that asks for calibration has to be refused on
    // the file's contents, with the file named in the message.
    write_text(dir / "input0.txt", "2 1 2\n0.01 0.5 0 1 0 1e-8 0 0 1\n0 2 0 1\n1 1\n");
    write_text(dir / "x.txt", "1 0 0 1 1 1\n");
    struct Case {
        const char* what;
        Args args;
        int status;
        const char* message;
    };
    // A missing layout gives 2, not 1, because only the converter's look at the input shows that
    // it is text and needs one; a missing subcommand is caught by the argument parser. The 6
    // values of x.txt make 3 entries, so rows of 2 do not fit.
    const Case cases[] = {
        {"text problem without a layout", {"problem", "input0.txt", "o.h5"}, 2, "give --layout"},
        {"layout that contradicts the file",
         {"problem", "input0.txt", "o.txt", "--layout", "calibration"}, 2, "input0.txt:"},
        {"rows that do not divide", {"result", "x.txt", "o.h5", "-n", "2"}, 2,
         "3 entries do not make rows of length 2"},
        {"missing input", {"result", "none.h5", "o.txt"}, 2, "none.h5: cannot open"},
        {"no subcommand", {"x.txt", "o.h5"}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(convert_bin, c.args, dir);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // The cases share one directory, so an output left by one of them would also fail those
        // after it.
        EXPECT_FALSE(std::filesystem::exists(dir / "o.h5"));
        EXPECT_FALSE(std::filesystem::exists(dir / "o.txt"));
    }
}

}  // namespace velmora
