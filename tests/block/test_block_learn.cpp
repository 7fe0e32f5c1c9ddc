// Learning in the block engine: a wrong delta learned back, the pooled delta
// of a block, and the engine untouched while nothing is learned.

#include "block_learn.hpp"
#include "file_bridge.hpp"
#include "random.hpp"
#include "solve_rows_block.hpp"
#include "test_problem.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace velmora {
namespace {

using cplx = std::complex<double>;

struct Solved {
    std::vector<cplx> x;
    std::vector<RowOutcome> out;
};

// Every row of pb through the block engine, from starts of its own.
Solved solve_all(const Problem& pb, const SolverSettings& s, const RowOptions& ro,
                 const BlockOptions& bo, std::span<const int> rows)
{
    const auto n = static_cast<std::size_t>(pb.n), p = static_cast<std::size_t>(pb.p);
    std::vector<double> Y;
    Solved r;
    for (const int row : rows) {
        Y.insert(Y.end(), pb.y.begin() + static_cast<std::ptrdiff_t>(p * row),
                 pb.y.begin() + static_cast<std::ptrdiff_t>(p * (row + 1)));
        RandomSource src;
        src.state = 500u + static_cast<std::uint32_t>(row);
        std::vector<cplx> x0(n);
        draw_start(pb.n, src, x0);
        r.x.insert(r.x.end(), x0.begin(), x0.end());
    }
    r.out.resize(rows.size());
    solve_rows_block(pattern_view(pb, Layout::calibration), rows, Y, s, ro, bo, 31, r.x, r.out);
    return r;
}

std::vector<int> first_rows(int count)
{
    std::vector<int> v(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k)
        v[static_cast<std::size_t>(k)] = k;
    return v;
}

RowOptions learning(unsigned mask)
{
    RowOptions ro;
    ro.normalize = true;
    ro.tries = 4;
    ro.accelerate = true;
    ro.learn = mask;
    return ro;
}

// Six rows at raw scale (E|x|^2 = 1) with noise at 30 dB of E|F x|^2.
struct Noisy {
    static constexpr int rows = 6, n = 64, p = 384;
    double delta = 1e-3 * 0.5 * n;
    Simulation sim = simulate_calibration(rows, n, p, 1.0, delta, 17, 1.0);
};

}  // namespace

TEST(BlockLearn, AHundredfoldDeltaIsLearnedBack)
{
    const Noisy fx;
    for (const bool pooled : {false, true}) {
        SolverSettings s = fx.sim.pb.s;
        s.delta *= 100;
        BlockOptions bo;
        bo.block_rows = 3;
        bo.group_rows = 6;
        bo.pool_noise = pooled;
        const auto rows = first_rows(Noisy::rows);
        const Solved got = solve_all(fx.sim.pb, s, learning(learn_delta), bo, rows);
        for (int r = 0; r < Noisy::rows; ++r) {
            const RowOutcome& o = got.out[static_cast<std::size_t>(r)];
            const double ratio = o.learned[0] / fx.delta;
            EXPECT_GT(ratio, 1 / 1.25) << "row " << r << (pooled ? " pooled" : "");
            EXPECT_LT(ratio, 1.25) << "row " << r << (pooled ? " pooled" : "");
            EXPECT_TRUE(std::isnan(o.learned[1]) && std::isnan(o.learned[2]));
        }
    }
}

TEST(BlockLearn, PooledDeltaIsThePooledNoiseOfTheRowsDue)
{
    // Four rows at their own scales: two in the pool, one in the pool but
    // still in its burn-in, one whose own delta has not settled yet.
    const std::vector<double> y{1.0, 2.0, 0.5};
    const std::vector<cplx> o{{0.9, 0.1}, {1.5, -0.7}, {0.2, 0.3}};
    const std::vector<cplx> r{{0.3, 0.1}, {-0.2, 0.4}};
    const double v = 0.05, sig = 0.2, vnf = 1e-10;
    const double kappa[4] = {1.0, 2.0, 0.5, 1.0};
    RowLearn L[4];
    SolverSettings sc[4];
    for (int k = 0; k < 4; ++k) {
        sc[k].delta = 0.3;
        sc[k].p_prms = {0.5, 0.0, 1.0};
        row_learn_start(L[k], learn_delta, y, kappa[k], sc[k]);
        L[k].st.burn_in = k == 2 ? 5 : 0;
        L[k].st.delta = 0.01 * (k + 1);  // each row's own current delta
        L[k].joined = k < 3;
        EXPECT_EQ(row_learn_update(L[k], true, y, o, v, r, sig, vnf, sc[k]), k != 2);
    }
    const std::vector<double> vs(y.size(), v);
    const std::vector<double> sums{noise_sum(y, o, vs, 0.01) * 1.0, noise_sum(y, o, vs, 0.02) * 4.0};
    const std::vector<int> ms{3, 3};
    const double want = pooled_delta(sums, ms);
    RowLearn* rows[4] = {&L[0], &L[1], &L[2], &L[3]};
    SolverSettings* set[4] = {&sc[0], &sc[1], &sc[2], &sc[3]};
    EXPECT_DOUBLE_EQ(pool_block_noise(rows, set), want);
    for (int k = 0; k < 2; ++k) {
        EXPECT_DOUBLE_EQ(L[k].st.delta, want / (kappa[k] * kappa[k])) << "row " << k;
        EXPECT_EQ(sc[k].delta, L[k].st.delta);
        EXPECT_DOUBLE_EQ(learned_values(L[k])[0], want);
    }
    EXPECT_EQ(L[2].st.delta, 0.03) << "a row in its burn-in keeps its delta";
    EXPECT_EQ(L[3].st.delta, noise_sum(y, o, vs, 0.04) / 3) << "a row not yet settled learns alone";
    EXPECT_TRUE(std::isnan(pool_block_noise(rows, set))) << "nothing pending is left";
}

TEST(BlockLearn, NothingLearnedLeavesTheBytesAlone)
{
    // The pooled noise is off while nothing is learned, and so is every hook.
    const Noisy fx;
    SolverSettings s = fx.sim.pb.s;
    s.t_max = 80;  // restarts
    BlockOptions bo;
    bo.block_rows = 2;
    bo.group_rows = 4;
    const auto rows = first_rows(Noisy::rows);
    const Solved a = solve_all(fx.sim.pb, s, learning(0), bo, rows);
    bo.pool_noise = true;
    const Solved b = solve_all(fx.sim.pb, s, learning(0), bo, rows);
    EXPECT_EQ(std::memcmp(a.x.data(), b.x.data(), a.x.size() * sizeof(cplx)), 0);
    for (std::size_t j = 0; j < a.out.size(); ++j) {
        EXPECT_EQ(std::memcmp(&a.out[j].residual, &b.out[j].residual, sizeof(double)), 0);
        EXPECT_EQ(a.out[j].sweeps_total, b.out[j].sweeps_total);
        for (const double l : a.out[j].learned)
            EXPECT_TRUE(std::isnan(l));
    }
}

TEST(BlockLearn, APooledGroupDependsOnItsOwnRowsAlone)
{
    // Two groups of three rows through two slots, all three parameters learned
    // with one delta a block: a group solved alone or beside the other, its
    // rows in any order, gives the same bytes.
    const Noisy fx;
    SolverSettings s = fx.sim.pb.s;
    s.delta *= 100;
    BlockOptions bo;
    bo.block_rows = 2;
    bo.group_rows = 3;
    bo.pool_noise = true;
    const std::vector<int> all{5, 0, 4, 1, 3, 2};
    const Solved ref = solve_all(fx.sim.pb, s, learning(learn_all), bo, all);
    const std::vector<int> group{2, 1, 0};
    const Solved got = solve_all(fx.sim.pb, s, learning(learn_all), bo, group);
    const auto n = static_cast<std::size_t>(Noisy::n);
    for (std::size_t j = 0; j < group.size(); ++j) {
        const auto at = static_cast<std::size_t>(
            std::find(all.begin(), all.end(), group[j]) - all.begin());
        EXPECT_EQ(std::memcmp(got.x.data() + n * j, ref.x.data() + n * at, n * sizeof(cplx)), 0)
            << "row " << group[j];
        EXPECT_EQ(std::memcmp(got.out[j].learned.data(), ref.out[at].learned.data(), 3 * sizeof(double)), 0)
            << "row " << group[j];
    }
}

}  // namespace velmora
