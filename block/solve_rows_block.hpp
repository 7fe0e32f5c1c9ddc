#pragma once
// Many rows of one pattern solved together: parallel GAMP on the mean-removed
// pattern (block_step.hpp), every iteration of a block two GEMM-shaped
// products (block_products.hpp), each row with its own step, stops, restarts
// and acceptance, as solve_row gives them to a row of the sequential engine.
//
// Composition: row r sits in slot r mod K of block r / K, a block always
// K slots wide (slots of rows not asked for, or finished, hold zeros). A row's
// products depend only on its slot and the shape, so its result is the same
// to the last bit however the caller groups and orders the rows, on one
// machine and BLAS kernel (another CPU or kernel may change the last bits).

#include "dense_pattern.hpp"
#include "solve_row.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <span>

namespace velmora {

struct BlockOptions {
    int block_rows = 32;     // K: slots of a block
    // A try whose best relative residual falls by less than stall_drop (a
    // fraction) over stall_window iterations has stalled: it ends, and the next
    // try starts. 0 turns the check off.
    int stall_window = 40;
    double stall_drop = 0.02;
    // The step (weight of a new value): a candidate whose cost sum (y - |F x|)^2
    // exceeds cost_slack times the largest of the last cost_memory accepted
    // costs is rolled back and the step shrinks; an accepted one grows it.
    double step_start = 0.5;
    double step_max = 1.0;
    double step_floor = 0.03;
    double step_grow = 1.1;
    double step_shrink = 0.5;
    double cost_slack = 1.05;
    int cost_memory = 5;
};

// What a solve reports after each judged iteration of row `row`, try k (from
// 1), iteration t (from 1): its mean change and its relative residual at the
// solve's scale. Empty: not called.
using BlockProgress = std::function<void(int row, int k, int t, double diff, double residual)>;

// Figures for benchmarks: the time spent in the products and their flops.
struct BlockStats {
    double blas_seconds = 0;
    double blas_flops = 0;
    double seconds = 0;      // the whole call
    long iterations = 0;     // block iterations run (the products' pairs)
};

// Solves rows[j] (an index below the problem's row count) with magnitudes
// Y[j * m ...] and start X[j * n ...] (the result on return), outcome out[j].
// A row's tries, acceptance (a stopping rule ended it and its relative residual
// is at most max(residual_tol, 3 sqrt(m delta) / ||y||)), kept try and status
// follow solve_row; try k >= 2 starts from draw_start with restart_seed(seed,
// row, k), so a row's draws depend on (seed, row) alone. A block iteration
// counts as one sweep. opt.accelerate and opt.mean_removal are implied; a try
// that turns NaN fails and the next try starts afresh. A row whose magnitudes
// are all 0 runs nothing and fails, as an accelerated solve_row does. Throws
// std::invalid_argument for block_rows < 1, a negative or repeated row, arrays
// too small for the rows, or a P not made from F.
void solve_rows_block(const DensePattern& P, const PatternView& F, std::span<const int> rows,
                      std::span<const double> Y, const SolverSettings& s, const RowOptions& opt,
                      const BlockOptions& b, std::uint32_t seed, std::span<std::complex<double>> X,
                      std::span<RowOutcome> out, const BlockProgress& progress = {},
                      BlockStats* stats = nullptr);

// The same with the dense pattern made from F for this call.
void solve_rows_block(const PatternView& F, std::span<const int> rows, std::span<const double> Y,
                      const SolverSettings& s, const RowOptions& opt, const BlockOptions& b,
                      std::uint32_t seed, std::span<std::complex<double>> X,
                      std::span<RowOutcome> out, const BlockProgress& progress = {},
                      BlockStats* stats = nullptr);

}  // namespace velmora
