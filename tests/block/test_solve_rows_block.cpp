// The block engine's driver: composition-free bytes, stalls restarted, a
// problem solved, a row with nothing to fit.

#include "file_bridge.hpp"
#include "random.hpp"
#include "score.hpp"
#include "solve_rows_block.hpp"
#include "test_problem.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace velmora {
namespace {

using cplx = std::complex<double>;

struct Solved {
    std::vector<cplx> x;
    RowOutcome out;
};

// Every row's start, the same whichever rows are solved.
std::vector<cplx> start_of(int n, int row)
{
    RandomSource src;
    src.state = 1000u + static_cast<std::uint32_t>(row);
    std::vector<cplx> x(static_cast<std::size_t>(n));
    draw_start(n, src, x);
    return x;
}

std::map<int, Solved> solve(const Problem& pb, const std::vector<int>& rows, const RowOptions& ro,
                            const velmora::BlockOptions& bo, const SolverSettings& s,
                            const velmora::BlockProgress& progress = {},
                            velmora::BlockStats* stats = nullptr)
{
    const auto n = static_cast<std::size_t>(pb.n), p = static_cast<std::size_t>(pb.p);
    std::vector<double> Y;
    std::vector<cplx> X;
    for (const int r : rows) {
        Y.insert(Y.end(), pb.y.begin() + static_cast<std::ptrdiff_t>(p * r),
                 pb.y.begin() + static_cast<std::ptrdiff_t>(p * (r + 1)));
        const auto x0 = start_of(pb.n, r);
        X.insert(X.end(), x0.begin(), x0.end());
    }
    std::vector<RowOutcome> out(rows.size());
    velmora::solve_rows_block(pattern_view(pb, Layout::calibration), rows, Y, s, ro, bo, 77, X, out,
                              progress, stats);
    std::map<int, Solved> res;
    for (std::size_t j = 0; j < rows.size(); ++j)
        res[rows[j]] = Solved{std::vector<cplx>(X.begin() + static_cast<std::ptrdiff_t>(n * j),
                                                X.begin() + static_cast<std::ptrdiff_t>(n * (j + 1))),
                              out[j]};
    return res;
}

bool same_outcome(const RowOutcome& a, const RowOutcome& b)
{
    return std::memcmp(&a.residual, &b.residual, sizeof(double)) == 0 &&
           std::memcmp(&a.diff, &b.diff, sizeof(double)) == 0 && a.sweeps == b.sweeps &&
           a.tries == b.tries && a.status == b.status && a.sweeps_total == b.sweeps_total;
}

RowOptions block_row_options(int tries)
{
    RowOptions ro;
    ro.normalize = true;
    ro.tries = tries;
    ro.accelerate = true;
    return ro;
}

// Twelve rows at raw scale, so that normalize matters; a short t_max sends the
// slower rows into restarts, so rows of one block run different tries at once.
struct Restarting {
    Problem pb = simulate_calibration(12, 24, 96, 1.0, 1e-6, 21, 0.5).pb;
    SolverSettings s = [this] {
        SolverSettings v = pb.s;
        v.t_max = 70;
        return v;
    }();
    RowOptions ro = block_row_options(3);
};

}  // namespace

TEST(SolveRowsBlock, BytesDoNotDependOnTheRowsSolvedAlongside)
{
    const Restarting fx;
    const Problem& pb = fx.pb;
    const SolverSettings& s = fx.s;
    const RowOptions& ro = fx.ro;
    velmora::BlockOptions bo;
    bo.block_rows = 4;
    bo.group_rows = 4;  // no row waits for a slot
    std::vector<int> all(12);
    for (int r = 0; r < 12; ++r)
        all[static_cast<std::size_t>(r)] = 11 - r;
    const auto ref = solve(pb, all, ro, bo, s);
    int restarted = 0, first = 0;
    for (const auto& [r, v] : ref) {
        restarted += v.out.tries > 1;
        first += v.out.tries == 1;
    }
    EXPECT_GT(restarted, 0) << "the fixture should exercise restarts";
    EXPECT_GT(first, 0) << "the fixture should have rows done after one try";
    const std::vector<std::vector<int>> compositions{{5}, {4, 5, 6, 7}, {7, 5, 1, 9, 10}, {9, 5}, {10, 9}};
    for (const auto& rows : compositions) {
        const auto got = solve(pb, rows, ro, bo, s);
        for (const int r : rows) {
            EXPECT_TRUE(same_bits(got.at(r).x, ref.at(r).x)) << "row " << r;
            EXPECT_TRUE(same_outcome(got.at(r).out, ref.at(r).out)) << "row " << r;
        }
    }
}

TEST(SolveRowsBlock, AGroupsBytesDependOnItsOwnRowsAlone)
{
    // Groups of 4 rows through 2 slots: rows wait and take the slots that free
    // up, and restarts make rows finish out of order.
    const Restarting fx;
    const Problem& pb = fx.pb;
    const SolverSettings& s = fx.s;
    const RowOptions& ro = fx.ro;
    velmora::BlockOptions bo;
    bo.block_rows = 2;
    bo.group_rows = 4;
    const std::vector<int> all{7, 0, 11, 3, 8, 5, 1, 10, 2, 6, 9, 4};
    velmora::BlockStats st;
    const auto ref = solve(pb, all, ro, bo, s, {}, &st);
    // Every try of a row holds its slot for its iterations and the product of
    // its start, and no two rows share a slot at once.
    long held = 0;
    int restarted = 0;
    for (const auto& [r, v] : ref) {
        EXPECT_GE(v.out.tries, 1) << "row " << r << " never took a slot";
        held += v.out.sweeps_total + v.out.tries;
        restarted += v.out.tries > 1;
    }
    EXPECT_GT(restarted, 0) << "the fixture should exercise restarts";
    EXPECT_EQ(st.slot_iterations, held);
    EXPECT_LE(st.slot_iterations, st.iterations * bo.block_rows);
    EXPECT_LT(st.iterations, held) << "the two slots should run side by side";
    const std::vector<std::vector<int>> calls{{9, 8, 11, 10}, {4, 5, 6, 7, 0, 1, 2, 3}, {2, 1, 3, 0}, {6, 4, 7, 5}};
    for (const auto& rows : calls) {
        const auto got = solve(pb, rows, ro, bo, s);
        for (const int r : rows) {
            EXPECT_TRUE(same_bits(got.at(r).x, ref.at(r).x)) << "row " << r;
            EXPECT_TRUE(same_outcome(got.at(r).out, ref.at(r).out)) << "row " << r;
        }
    }
}

TEST(SolveRowsBlock, AStallingTryIsRestarted)
{
    // Magnitudes no signal produces, and stops that never open: only the stall
    // check ends a try before t_max.
    Problem pb = simulate_calibration(1, 16, 64, 1.0, 1e-6, 3, 1).pb;
    for (std::size_t k = 0; k < pb.y.size(); ++k)
        pb.y[k] = 1 + 0.5 * std::sin(3.7 * static_cast<double>(k));
    SolverSettings s = pb.s;
    s.eps = 0;
    s.t_max = 400;
    RowOptions ro = block_row_options(3);
    ro.eps_rel = 0;
    velmora::BlockOptions bo;
    bo.block_rows = 2;
    bo.extra_tries = 0;
    bo.stall_window = 15;
    std::map<int, int> last;  // try -> its last iteration
    const auto got = solve(pb, {0}, ro, bo, s, [&](int, int k, int t, double, double) { last[k] = t; });
    const RowOutcome& o = got.at(0).out;
    EXPECT_EQ(o.tries, 3);
    ASSERT_EQ(last.size(), 3u);
    for (const auto& [k, t] : last) {
        EXPECT_GE(t, bo.stall_window) << "try " << k;
        EXPECT_LT(t, s.t_max) << "try " << k;
    }
    EXPECT_EQ(o.status, SolveStatus::misfit);

    bo.stall_window = 0;
    last.clear();
    const auto unchecked = solve(pb, {0}, ro, bo, s, [&](int, int k, int t, double, double) { last[k] = t; });
    ASSERT_EQ(last.size(), 3u);
    for (const auto& [k, t] : last)
        EXPECT_EQ(t, s.t_max) << "try " << k;
    EXPECT_EQ(unchecked.at(0).out.sweeps_total, 3 * s.t_max);
}

TEST(SolveRowsBlock, SolvesANoiselessProblem)
{
    // The parallel fixed point is biased by the channel's belief variance,
    // which stops shrinking near 1e-5 relative error on this problem; a wrong
    // fixed point scores near 1.
    const Simulation sim = simulate_calibration(6, 32, 128, 1.0, 0.0, 8, 1);
    const Problem& pb = sim.pb;
    SolverSettings s = pb.s;
    s.eps = 1e-13;
    RowOptions ro = block_row_options(4);
    ro.eps_rel = 1e-11;
    velmora::BlockOptions bo;
    bo.block_rows = 4;
    const auto got = solve(pb, {0, 1, 2, 3, 4, 5}, ro, bo, s);
    const auto n = static_cast<std::size_t>(pb.n);
    for (const auto& [r, v] : got) {
        const auto truth = std::span(sim.truth).subspan(n * static_cast<std::size_t>(r), n);
        EXPECT_LT(score_row(truth, v.x).error, 1e-3) << "row " << r;
        EXPECT_EQ(v.out.status, SolveStatus::converged) << "row " << r;
        EXPECT_LT(v.out.residual, 1e-4) << "row " << r;
    }
}

TEST(SolveRowsBlock, ARowOfZerosRunsNothingAndFails)
{
    Problem pb = simulate_calibration(2, 16, 64, 1.0, 1e-6, 4, 1).pb;
    std::fill(pb.y.begin() + 64, pb.y.end(), 0.0);
    const auto got = solve(pb, {0, 1}, block_row_options(2), velmora::BlockOptions{}, pb.s);
    const RowOutcome& o = got.at(1).out;
    EXPECT_EQ(o.status, SolveStatus::fail);
    EXPECT_EQ(o.sweeps_total, 0);
    EXPECT_TRUE(std::isnan(o.residual));
    EXPECT_TRUE(std::isnan(got.at(1).x[0].real()));
    EXPECT_NE(got.at(0).out.status, SolveStatus::fail);
}

TEST(SolveRowsBlock, RestartsDrawFromTheSeedAndTheRowAlone)
{
    // No iteration at all (t_max 0): every try ends at its start, so the kept
    // result is the start, of the caller's and try 2's, that fits better.
    const Problem pb = simulate_calibration(7, 16, 64, 1.0, 1e-6, 6, 1).pb;
    SolverSettings s = pb.s;
    s.t_max = 0;
    velmora::BlockOptions bo;
    bo.block_rows = 4;
    bo.extra_tries = 0;
    bo.restart_spread = 0;  // every restart a fresh draw
    RowOptions ro = block_row_options(2);
    ro.normalize = false;  // a normalized try's result is its start times kappa
    const auto got = solve(pb, {6, 2}, ro, bo, s);
    const PatternView F = pattern_view(pb, Layout::calibration);
    for (const int r : {6, 2}) {
        RandomSource src;
        src.state = restart_seed(77, r, 2);
        std::vector<cplx> second(16);
        draw_start(16, src, second);
        const std::vector<cplx> first = start_of(16, r);
        const auto y = std::span(pb.y).subspan(64 * static_cast<std::size_t>(r), 64);
        const double r1 = relative_residual(F, y, first), r2 = relative_residual(F, y, second);
        EXPECT_TRUE(same_bits(got.at(r).x, r2 < r1 ? second : first)) << "row " << r;
        EXPECT_EQ(got.at(r).out.residual, std::min(r1, r2)) << "row " << r;
        EXPECT_EQ(got.at(r).out.tries, 2);
        EXPECT_EQ(got.at(r).out.sweeps_total, 0);
        EXPECT_EQ(got.at(r).out.status, SolveStatus::misfit);
    }
}

TEST(SolveRowsBlock, ARestartStepsAwayFromTheBestTry)
{
    // No iteration at all: each try ends at its start, so the kept result is
    // the best of the caller's start and the restarts: an even one the best so
    // far plus spread times its norm along that try's fresh draw, an odd one
    // the fresh draw.
    const Problem pb = simulate_calibration(7, 16, 64, 1.0, 1e-6, 6, 1).pb;
    SolverSettings s = pb.s;
    s.t_max = 0;
    velmora::BlockOptions bo;
    bo.block_rows = 4;
    bo.extra_tries = 0;
    bo.restart_spread = 0.5;
    RowOptions ro = block_row_options(4);
    ro.normalize = false;
    const auto got = solve(pb, {6, 2}, ro, bo, s);
    const PatternView F = pattern_view(pb, Layout::calibration);
    for (const int r : {6, 2}) {
        const auto y = std::span(pb.y).subspan(64 * static_cast<std::size_t>(r), 64);
        std::vector<cplx> best = start_of(16, r);
        double best_res = relative_residual(F, y, best);
        for (int k = 2; k <= 4; ++k) {
            RandomSource src;
            src.state = restart_seed(77, r, k);
            std::vector<cplx> d(16);
            draw_start(16, src, d);
            double bb = 0, dd = 0;
            for (std::size_t i = 0; i < 16; ++i) {
                bb += std::norm(best[i]);
                dd += std::norm(d[i]);
            }
            std::vector<cplx> x = d;
            for (std::size_t i = 0; i < 16 && k % 2 == 0; ++i)
                x[i] = best[i] + 0.5 * std::sqrt(bb / dd) * d[i];
            const double res = relative_residual(F, y, x);
            if (res < best_res) {
                best = x;
                best_res = res;
            }
        }
        EXPECT_TRUE(same_bits(got.at(r).x, best)) << "row " << r;
        EXPECT_EQ(got.at(r).out.residual, best_res) << "row " << r;
        EXPECT_EQ(got.at(r).out.tries, 4);
    }
}

TEST(SolveRowsBlock, AStallIsAcceptedOnlyAtAFitTheNoiseExplains)
{
    // Magnitudes no signal produces stall every try at a residual that a loose
    // residual_tol admits; with stall_fit far below it the stall is no stop,
    // and every try runs.
    Problem pb = simulate_calibration(1, 16, 64, 1.0, 1e-6, 3, 1).pb;
    for (std::size_t k = 0; k < pb.y.size(); ++k)
        pb.y[k] = 1 + 0.5 * std::sin(3.7 * static_cast<double>(k));
    SolverSettings s = pb.s;
    s.eps = 0;
    s.t_max = 400;
    RowOptions ro = block_row_options(3);
    ro.eps_rel = 0;
    ro.residual_tol = 0.99;
    velmora::BlockOptions bo;
    bo.block_rows = 2;
    bo.extra_tries = 0;
    bo.stall_window = 15;
    bo.stall_fit = 1;
    const auto loose = solve(pb, {0}, ro, bo, s).at(0).out;
    EXPECT_EQ(loose.tries, 1);
    EXPECT_EQ(loose.status, SolveStatus::converged);
    bo.stall_fit = 0.01;
    const auto strict = solve(pb, {0}, ro, bo, s).at(0).out;
    EXPECT_EQ(strict.tries, 3);
    EXPECT_EQ(strict.status, SolveStatus::t_max);
    EXPECT_LE(strict.residual, loose.residual);
}

TEST(SolveRowsBlock, ARowTheBlockEngineLeavesFallsBackToTheSequentialSolve)
{
    // A stall check that ends every block try after one iteration leaves the
    // row a misfit; the sequential solve of the same start has room to fit.
    const Problem pb = simulate_calibration(3, 16, 64, 1.0, 1e-6, 5, 1).pb;
    const SolverSettings s = pb.s;
    const RowOptions ro = block_row_options(2);
    velmora::BlockOptions bo;
    bo.block_rows = 2;
    bo.stall_window = 1;
    bo.stall_drop = 1;
    const auto plain = solve(pb, {2, 0}, ro, bo, s);
    for (const auto& [r, v] : plain)
        ASSERT_EQ(v.out.status, SolveStatus::misfit) << "row " << r;

    bo.fallback = true;
    bo.fallback_sweeps = 400;
    velmora::BlockStats st;
    const auto got = solve(pb, {2, 0}, ro, bo, s, {}, &st);
    EXPECT_EQ(st.fell_back, (std::vector<int>{0, 1}));
    EXPECT_EQ(st.fallback_kept, (std::vector<int>{0, 1}));
    const PatternView F = pattern_view(pb, Layout::calibration);
    for (const int r : {2, 0}) {
        std::vector<cplx> x = start_of(pb.n, r);
        SolverSettings sf = s;
        sf.t_max = 400;
        RowOutcome o;
        RandomSource rng;
        solve_row(F, std::span(pb.y).subspan(64 * static_cast<std::size_t>(r), 64), sf, ro, r, 77,
                  SweepSink{}, rng, x, o);
        ASSERT_EQ(o.status, SolveStatus::converged) << "row " << r;
        const RowOutcome& g = got.at(r).out;
        EXPECT_TRUE(same_bits(got.at(r).x, x)) << "row " << r;
        EXPECT_EQ(g.status, o.status) << "row " << r;
        EXPECT_EQ(g.residual, o.residual) << "row " << r;
        EXPECT_EQ(g.sweeps, o.sweeps) << "row " << r;
        EXPECT_EQ(g.tries, plain.at(r).out.tries + o.tries) << "row " << r;
        EXPECT_EQ(g.sweeps_total, plain.at(r).out.sweeps_total + o.sweeps_total) << "row " << r;
    }

    // A fit no residual_tol admits, against one sweep of the fallback: the
    // block engine's result stays, and the fallback's sweeps still count.
    RowOptions strict = ro;
    strict.residual_tol = 1e-300;
    bo = velmora::BlockOptions{};
    bo.block_rows = 2;
    const auto fit = solve(pb, {2, 0}, strict, bo, s);
    bo.fallback = true;
    bo.fallback_sweeps = 1;
    const auto kept = solve(pb, {2, 0}, strict, bo, s, {}, &st);
    EXPECT_EQ(st.fell_back, (std::vector<int>{0, 1}));
    EXPECT_TRUE(st.fallback_kept.empty());
    for (const int r : {2, 0}) {
        const RowOutcome &a = fit.at(r).out, &k = kept.at(r).out;
        ASSERT_EQ(a.status, SolveStatus::misfit) << "row " << r;
        EXPECT_TRUE(same_bits(kept.at(r).x, fit.at(r).x)) << "row " << r;
        EXPECT_EQ(k.residual, a.residual) << "row " << r;
        EXPECT_EQ(k.sweeps, a.sweeps) << "row " << r;
        EXPECT_EQ(k.tries, a.tries + 2) << "row " << r;
        EXPECT_EQ(k.sweeps_total, a.sweeps_total + 2) << "row " << r;
    }
}

}  // namespace velmora
