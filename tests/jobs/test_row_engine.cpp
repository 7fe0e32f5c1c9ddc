#include "row_engine.hpp"

#include "file_bridge.hpp"
#include "test_problem.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;

}  // namespace

// A batch is its rows solved one by one: the same bits, each row seeded as it
// starts and retried from seeds of its own index, the hooks around each row in turn.
TEST(RowEngine, BatchIsItsRowsOneByOne)
{
    Problem pb = simulate_calibration(4, 16, 64, 2.0 / 16, 1e-6, 7).pb;
    pb.s.t_max = 20;                          // no try converges: every try runs
    const std::vector<int> rows{3, 5, 6, 9};  // gaps: a row's index picks its retries' seeds
    const RowOptions ro{true, 3, 1e-2};
    const std::uint32_t seed = 21;
    const auto n = static_cast<std::size_t>(pb.n), p = static_cast<std::size_t>(pb.p);
    std::vector<cplx> start(rows.size() * n);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::vector<cplx> x0 = fixed_start(pb.n, 100 + static_cast<std::uint32_t>(k));
        std::copy(x0.begin(), x0.end(), start.begin() + static_cast<std::ptrdiff_t>(k * n));
    }
    const PatternView F = pattern_view(pb, Layout::calibration);

    std::vector<cplx> want = start;
    std::vector<RowOutcome> want_out(rows.size());
    RandomSource one;
    for (std::size_t k = 0; k < rows.size(); ++k)
        solve_row(F, std::span<const double>(pb.y).subspan(k * p, p), pb.s, ro,
                  rows[k], seed, SweepSink{}, one, std::span<cplx>(want).subspan(k * n, n),
                  want_out[k]);

    std::vector<cplx> got = start;
    std::vector<RowOutcome> out(rows.size());
    RandomSource rng;
    int seeds_asked = 0;
    RowJob job;
    job.F = F;
    job.s = pb.s;
    job.ro = ro;
    job.rng = &rng;
    job.seed = [&] {
        ++seeds_asked;
        return seed;
    };
    std::string heard;
    RowHooks hooks;
    hooks.begin = [&](std::size_t k) { heard += "b" + std::to_string(k); };
    hooks.end = [&](std::size_t k, const RowOutcome& o) {
        heard += "e" + std::to_string(k);
        EXPECT_EQ(o.sweeps_total, want_out[k].sweeps_total);
    };
    solve_rows(job, RowBatch{rows, std::span<const double>(pb.y).first(rows.size() * p), got},
               SweepSink{}, hooks, out);

    EXPECT_TRUE(same_bits(got, want));
    EXPECT_EQ(heard, "b0e0b1e1b2e2b3e3");
    EXPECT_EQ(seeds_asked, 4);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(out[k].tries, 3) << k;
        EXPECT_EQ(out[k].residual, want_out[k].residual) << k;
        EXPECT_EQ(out[k].status, want_out[k].status) << k;
    }
}

// Batches of a fixed size are cut by row index, whatever rows are left, so
// an engine that solves K rows together meets the same batches on every
// schedule and process count.
TEST(RowEngine, BatchesFollowBlocksOfRowIndex)
{
    using Cuts = std::vector<std::pair<std::size_t, std::size_t>>;
    const std::vector<int> rows{0, 1, 2, 5, 6, 9, 10, 11, 12};
    const struct {
        int per_batch;
        std::vector<int> rows;
        Cuts want;
    } cases[] = {
        {0, rows, {{0, 9}}},                          // any composition: one batch
        {4, rows, {{0, 3}, {3, 2}, {5, 3}, {8, 1}}},  // 0-3, 4-7, 8-11, 12-15
        {1, {4, 7}, {{0, 1}, {1, 1}}},
        {3, {}, {}},
        {0, {}, {}},
    };
    for (const auto& c : cases) {
        Cuts got;
        for_each_batch(c.rows, c.per_batch,
                       [&got](std::size_t first, std::size_t count) { got.emplace_back(first, count); });
        EXPECT_EQ(got, c.want) << "per_batch " << c.per_batch;
    }
}

}  // namespace velmora
