// Velmora_Recovery --engine block: the problem solved in a block of one row,
// the summary line and the BLAS kernel on stderr, the fallback to the
// sequential solve, and the options that apply to the block engine alone.

#include "problem_file.hpp"
#include "score.hpp"
#include "test_problem.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {

namespace {

const std::string bin = VELMORA_RECOVERY_BIN;
using cplx = std::complex<double>;

const std::string summary_solved = "block: 1 rows, sequential fallback: 0 rows\n";
const std::string summary_fell_back = "block: 0 rows, sequential fallback: 1 rows\n";

// The report's one row: residual sweeps tries diff status sweeps_total.
struct ReportRow {
    double residual = NAN, diff = NAN;
    int sweeps = -1, tries = -1, sweeps_total = -1;
    std::string status;
};

ReportRow report_row(const std::string& path)
{
    const std::string text = read_text(path);
    const std::string header = "row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total\n";
    EXPECT_EQ(text.rfind(header, 0), 0u) << text;
    std::istringstream in(text.substr(header.size()));
    int row = -1;
    ReportRow r;
    in >> row >> r.residual >> r.sweeps >> r.tries >> r.diff >> r.status >> r.sweeps_total;
    EXPECT_EQ(row, 0) << text;
    return r;
}

// A column of the simulator's pattern at density 0.9 beside one at 0.1, in
// turn, with noiseless magnitudes of the same truth: the parallel step's one
// variance for every entry of the mean-removed pattern is far from either
// column's, and its fixed point misses (relative residual above 0.1), where
// the sequential sweep, whose variances are the entries' own, fits.
Simulation mixed_density_problem()
{
    const int m = 128, n = 32;
    Simulation sim = simulate_recovery(m, n, 2.0 / n, 1e-10, 0, 1, 0.9);
    const Problem sparse = simulate_recovery(m, n, 2.0 / n, 1e-10, 1, 1, 0.1).pb;
    Problem& pb = sim.pb;
    std::vector<int> jc{0}, ir;
    for (int i = 0; i < n; ++i) {
        const Problem& from = i % 2 == 0 ? pb : sparse;
        for (int k = from.jc[static_cast<std::size_t>(i)]; k < from.jc[static_cast<std::size_t>(i) + 1]; ++k)
            ir.push_back(from.ir[static_cast<std::size_t>(k)]);
        jc.push_back(static_cast<int>(ir.size()));
    }
    std::vector<cplx> z(static_cast<std::size_t>(m));
    for (int i = 0; i < n; ++i)
        for (int k = jc[static_cast<std::size_t>(i)]; k < jc[static_cast<std::size_t>(i) + 1]; ++k)
            z[static_cast<std::size_t>(ir[static_cast<std::size_t>(k)])] += sim.truth[static_cast<std::size_t>(i)];
    for (int mu = 0; mu < m; ++mu)
        pb.y[static_cast<std::size_t>(mu)] = std::abs(z[static_cast<std::size_t>(mu)]);
    pb.jc = jc;
    pb.ir = ir;
    pb.nnz = static_cast<int>(ir.size());
    return sim;
}

double error_of(const std::vector<cplx>& truth, const std::string& result)
{
    return score_row(truth, read_complex_file(result)).error;
}

}  // namespace

TEST(RecoveryBlockEngine, RecoversASimulatedProblem)
{
    TempDir dir;
    const Simulation sim = simulate_recovery(256, 64, 2.0 / 64, 1e-8, 3);
    write_text(dir / "input0.txt", problem_text(Layout::recovery, sim.pb));
    const std::vector<std::string> argv{bin, "--seed", "5", "--engine", "block", "--report"};
    const RunResult r = run_program(argv, dir.path.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(error_of(sim.truth, dir / "output0.txt"), 1e-2);
    // The kernel's line, then the summary; nothing else goes to stderr.
    EXPECT_EQ(r.err.rfind("block engine: BLAS ", 0), 0u) << r.err;
    EXPECT_EQ(lines_starting(r.err, "block engine: BLAS "), 1);
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), summary_solved);
    EXPECT_EQ(r.out, "");
    const ReportRow row = report_row(dir / "report0.txt");
    EXPECT_EQ(row.status, "converged");
    EXPECT_EQ(row.tries, 1);
    EXPECT_EQ(row.sweeps, row.sweeps_total);
    EXPECT_GT(row.sweeps, 0);

    // Under --seed the bytes again; --progress adds its lines to stderr only,
    // and disp = 1 prints a line for every judged iteration on stdout.
    const std::string first = read_text(dir / "output0.txt");
    Problem shown = sim.pb;
    shown.s.disp = 1;
    write_text(dir / "input1.txt", problem_text(Layout::recovery, shown));
    std::vector<std::string> again = argv;
    again.insert(again.begin() + 1, "1");
    again.push_back("--progress");
    const RunResult p = run_program(again, dir.path.string());
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(read_text(dir / "output1.txt"), first);
    EXPECT_EQ(lines_starting(p.out, "t: "), row.sweeps_total) << p.out;
    EXPECT_EQ(lines_starting(p.err, "try 1/1: " + std::to_string(row.sweeps) + " sweeps"), 1) << p.err;
    EXPECT_EQ(lines_starting(p.err, "done: 1 try, " + std::to_string(row.sweeps) + " sweeps"), 1)
        << p.err;
    EXPECT_NE(p.err.find(summary_solved), std::string::npos) << p.err;

    // Data in their own units (E|x|^2 = 1), solved at the solver's scale and scaled back.
    const Simulation raw = simulate_recovery(256, 64, 1.0, 1e-6, 4);
    write_text(dir / "input2.txt", problem_text(Layout::recovery, raw.pb));
    const RunResult n = run_program({bin, "2", "--seed", "5", "--engine", "block", "--normalize",
                                     "--tries", "4"},
                                    dir.path.string());
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_LT(error_of(raw.truth, dir / "output2.txt"), 1e-2);
}

TEST(RecoveryBlockEngine, MagnitudesAllZeroFail)
{
    // No relative residual to judge a fit by: the block engine, accelerated
    // always, stops at once as the accelerated sequential solve does, and the
    // fallback has nothing to improve on.
    TempDir dir;
    write_text(dir / "input0.txt", "2 1 2\n0.01 0.5 0 1 100 1e-8 1 0 1\n0 2  0 1\n0 0\n");
    const RunResult r = run_program({bin, "--seed", "3", "--engine", "block", "--report"},
                                    dir.path.string());
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "fail\n");
    EXPECT_NE(r.err.find(summary_solved), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("input0.txt: every magnitude in y is 0"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(dir / "report0.txt"),
              "row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total\n0\tnan\t0\t1\tnan\tfail\t0\n");
    EXPECT_EQ(read_text(dir / "output0.txt"), "0\n0\n");
}

// The memory check counts the dense pattern: m = n = 1e6 takes about 0.2 GB
// on the sequential engine and 8 TB on the block engine. A pipe's sizes are
// held to the memory available, before anything is read past the header.
TEST(RecoveryBlockEngine, TheMemoryCheckCountsTheDensePattern)
{
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "block" : "sequential");
        TempDir dir;
        const int writer =
            pipe_writer(dir / "input0.txt", "1000000 1000000 0\n0.01 0.5 0 1 10 1e-8 0 0 1\n");
        ASSERT_GT(writer, 0);
        std::vector<std::string> argv{bin, "--seed", "1"};
        if (block)
            argv.insert(argv.end(), {"--engine", "block"});
        const RunResult r = run_program(argv, dir.path.string(), 30);
        end_pipe_writer(writer);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err.find("exceed the memory available") != std::string::npos, block) << r.err;
    }
}

TEST(RecoveryBlockEngine, FallsBackToTheSequentialSolveOnARowItMisses)
{
    TempDir dir;
    const Simulation sim = mixed_density_problem();
    write_text(dir / "input0.txt", problem_text(Layout::recovery, sim.pb));

    RunResult r = run_program({bin, "--seed", "4", "--engine", "block", "--no-fallback", "--report"},
                              dir.path.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const ReportRow alone = report_row(dir / "report0.txt");
    ASSERT_EQ(alone.status, "misfit");
    ASSERT_GT(alone.residual, 1e-2);
    EXPECT_NE(r.err.find(summary_solved), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: relative residual"), std::string::npos) << r.err;

    // The fallback is the recovery's default: the sequential solve's result
    // is kept, its tries and sweeps counted beside the block engine's.
    r = run_program({bin, "--seed", "4", "--engine", "block", "--report"}, dir.path.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(summary_fell_back), std::string::npos) << r.err;
    const ReportRow kept = report_row(dir / "report0.txt");
    EXPECT_LT(kept.residual, 1e-2);
    EXPECT_EQ(kept.tries, alone.tries + 1);
    EXPECT_EQ(kept.sweeps_total, alone.sweeps_total + kept.sweeps);
    EXPECT_NE(kept.status, "misfit");
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST(RecoveryBlockEngine, RefusesWhatAppliesToTheBlockEngineAlone)
{
    const std::string no_delta = "--pool-noise pools the learned noise variance: it needs --learn "
                                 "with delta (--learn delta or --learn all)";
    const std::string block_only = " applies only with --engine block";
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the one line on stderr, after the program's name
    };
    const Case cases[] = {
        {{"--block-rows", "4"}, "--block-rows" + block_only},
        {{"--engine", "sequential", "--block-rows", "4"}, "--block-rows" + block_only},
        {{"--fallback"}, "--fallback" + block_only},
        {{"--no-fallback"}, "--no-fallback" + block_only},
        {{"--pool-noise", "--learn", "delta"}, "--pool-noise" + block_only},
        {{"--engine", "block", "--pool-noise"}, no_delta},
        {{"--engine", "block", "--pool-noise", "--learn", "rho"}, no_delta},
    };
    TempDir dir;
    write_text(dir / "input0.txt",
               problem_text(Layout::recovery, simulate_recovery(64, 16, 2.0 / 16, 1e-8, 2).pb));
    const auto before = snapshot(dir.path);
    for (const Case& c : cases) {
        std::vector<std::string> argv{bin};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args_label(argv));
        const RunResult r = run_program(argv, dir.path.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, bin + ": " + c.message + "\n");
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

TEST(RecoveryBlockEngine, TheSequentialEngineSaysNothingOfBlocks)
{
    TempDir dir;
    write_text(dir / "input0.txt", problem_text(Layout::recovery, simulate_recovery(64, 16, 2.0 / 16, 1e-8, 2).pb));
    const RunResult plain = run_program({bin, "--seed", "6"}, dir.path.string());
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string bytes = read_text(dir / "output0.txt");
    const RunResult named = run_program({bin, "--seed", "6", "--engine", "sequential"}, dir.path.string());
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(read_text(dir / "output0.txt"), bytes);
    for (const RunResult* r : {&plain, &named})
        EXPECT_EQ(r->err.find("block"), std::string::npos) << r->err;
}

}  // namespace velmora
