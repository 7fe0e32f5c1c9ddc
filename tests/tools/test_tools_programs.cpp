// The simulator and the scorer as programs, and the whole path a user takes:
// simulate, solve, score.

#include "problem_file.hpp"
#include "score.hpp"
#include "simulate.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string simulate_bin = VELMORA_SIMULATE_BIN;
const std::string score_bin = VELMORA_SCORE_BIN;

using Args = std::vector<std::string>;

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
    return score_rows(read_complex_file(dir / "truth0.txt"), read_complex_file(dir / result), n);
}

}  // namespace

TEST(ToolsSimulateProgram, DefaultSizesAndSettings)
{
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
        const std::size_t problems = c.as == Layout::calibration ? pb.m : 1;
        EXPECT_EQ(read_complex_file(dir / "truth0.txt").size(), problems * pb.n);
        EXPECT_TRUE(contains(r.out, "seed 1")) << r.out;
    }
}

TEST(ToolsSimulateProgram, OptionsReachTheFile)
{
    TempDir dir;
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
    EXPECT_EQ(pb.s.p_prms[2], 400);  // E|x|^2 / rho
    EXPECT_EQ(pb.s.delta, 0.125);
    EXPECT_EQ(pb.s.t_max, 12);
    EXPECT_EQ(pb.s.eps, 1e-5);
    EXPECT_EQ(pb.s.disp, 1);
    EXPECT_EQ(pb.s.damp, 0.5);
    EXPECT_EQ(pb.s.vnf, 2);
    EXPECT_EQ(read_complex_file(dir / "truth7.txt").size(), 15u);

    // The same seed writes the same files.
    TempDir again;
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
    struct Case {
        const char* name;
        Args args;
        int status;
        const char* message_part;
    };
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
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
}

TEST(ToolsScoreProgram, ReportsRowsSummaryAndConjugation)
{
    TempDir dir;
    // Both rows are (1, i); row 0's estimate is i (1, i), row 1's is (1, -i),
    // which only conjugation aligns.
    write_text(dir / "truth.txt", "1\n0\n0\n1\n" "1\n0\n0\n1\n");
    write_text(dir / "est.txt", "0\n1\n-1\n0\n" "1\n0\n0\n-1\n");
    const RunResult r = run(score_bin, {"truth.txt", "est.txt", "-n", "2"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "    0   0.000e+00  no\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "    1   0.000e+00  yes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "rows 2  median 0.000e+00  mean 0.000e+00  below 0.01: 2/2 = "
                                "1.000  conjugate: 1/2"))
        << r.out;

    const RunResult whole = run(score_bin, {"truth.txt", "est.txt", "--summary", "--threshold", "0.5"}, dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_FALSE(contains(whole.out, "conjugate\n")) << whole.out;
    EXPECT_TRUE(contains(whole.out, "rows 1 ")) << whole.out;
    EXPECT_TRUE(contains(whole.out, "below 0.5: 0/1")) << whole.out;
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
    const Case cases[] = {
        {"different lengths", "1 0 0 1", "1 0", {}, "do not match"},
        {"rows that do not divide", "1 0 0 1 1 1", "1 0 0 1 1 1", {"-n", "2"}, "rows of length 2"},
        {"malformed estimate", "1 0", "1 zero", {}, "est.txt: value 2"},
        {"odd count", "1 0 1", "1 0 1", {}, "3 values"},
        {"empty truth", "", "", {}, "no entries"},
        {"infinite truth", "inf 0", "1 0", {}, "not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "truth.txt", c.truth);
        write_text(dir / "est.txt", c.est);
        Args args = {"truth.txt", "est.txt"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(score_bin, args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.message_part)) << r.err;
    }

    TempDir dir;
    EXPECT_EQ(run(score_bin, {"missing.txt", "missing.txt"}, dir).status, 2);
    EXPECT_EQ(run(score_bin, {"only_one.txt"}, dir).status, 1);
}

TEST(ToolsPipeline, DefaultsRecoverAVectorFromFourMeasurementsPerUnknown)
{
    TempDir dir;
    // n = 64 keeps the solve near a second; m = 4n as by default.
    const RunResult sim = run(simulate_bin, {"-n", "64", "--seed", "20"}, dir);
    ASSERT_EQ(sim.status, 0) << sim.err;
    const RunResult solve = run_program({VELMORA_RECOVERY_BIN, "--seed", "5"}, dir.path.string(), 120);
    ASSERT_EQ(solve.status, 0) << solve.out << solve.err;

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
    GTEST_SKIP() << "Velmora_Calibration is not built";
#else
    TempDir dir;
    const RunResult sim = run(simulate_bin, {"--layout", "calibration", "-m", "4", "--seed", "21"}, dir);
    ASSERT_EQ(sim.status, 0) << sim.err;
    Args argv = mpirun_prefix(2);
    argv.insert(argv.end(), {VELMORA_CALIBRATION_BIN, "--seed", "5"});
    const RunResult solve = run_program(argv, dir.path.string(), 240);
    ASSERT_EQ(solve.status, 0) << solve.out << solve.err;

    const auto rows = scores(dir, "output0.txt", 64);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t k = 0; k < rows.size(); ++k)
        EXPECT_LT(rows[k].error, 1e-2) << "row " << k;
#endif
}
