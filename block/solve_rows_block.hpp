#pragma once
// Many rows of one pattern solved together: parallel GAMP on the mean-removed
// pattern (block_step.hpp), every iteration of a block two GEMM-shaped
// products (block_products.hpp), each row with its own step, stops, restarts
// and acceptance, as solve_row gives them to a row of the sequential engine.
//
// Composition: rows are solved in groups fixed by their indices, group
// r / G, through a block of K slots (K <= G). Row r of a group starts in slot
// r mod G when that is below K; the group's other rows wait in ascending order
// and each takes the lowest slot that frees up (a finished row's slot, or one
// no row started in). A block is always K slots wide (empty slots hold zeros),
// and a row's products depend only on its slot and the shape, so a row's slot
// and its result depend on its own group's rows alone: the same to the last
// bit however the caller orders the rows and whichever other groups it solves
// in the same call, before or after, on one machine and BLAS kernel (another
// CPU or kernel may change the last bits). With G = K no row waits, and a
// row's result does not even depend on which rows of its group are solved,
// unless the rows pool their noise variance (block_learn.hpp): then it does.

#include "dense_pattern.hpp"
#include "solve_row.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmora {

struct BlockOptions {
    int block_rows = 16;     // K: slots of a block
    int group_rows = 0;      // G: rows of a group, at least K; 0 is 4 K
    // Tries the block engine runs beyond RowOptions::tries before a row is
    // judged: a block try costs little against a sequential one, and four more
    // took 64 x 256 from 61 to 64 of 64 rows and 32 x 1024 from 28 to 31 of 32.
    int extra_tries = 4;
    // A row the block engine leaves fail or misfit (with magnitudes not all 0)
    // is solved again by the sequential accelerated solve_row from the caller's
    // start, with RowOptions::tries tries of at most fallback_sweeps sweeps
    // each, and the result of lower residual is kept.
    bool fallback = false;
    int fallback_sweeps = 500;
    // With RowOptions::learn holding learn_delta: one noise variance for the
    // rows of a block (a camera's noise is the same for every row), pooled over
    // their updates, instead of one a row.
    bool pool_noise = false;
    // A try whose best relative residual falls by less than stall_drop (a
    // fraction) over stall_window iterations has stalled: it ends, and the next
    // try starts. 0 turns the check off.
    int stall_window = 40;
    double stall_drop = 0.02;
    // A stalled try counts as stopped by a rule (and so may be accepted) only
    // when its relative residual is at most the noise's share of the
    // acceptance (3 sqrt(m delta) / ||y||) or stall_fit times residual_tol:
    // wrong fits stall too, a few times the noise's residual above it.
    double stall_fit = 0.2;
    // An even try k starts from the best try so far plus restart_spread times
    // its own norm in the direction of the fresh draw (normalised), instead of
    // the fresh draw alone (0, or while no try has a finite residual); odd
    // tries after the first draw afresh. Large rows end at wrong fixed points that fresh draws
    // rarely escape but a step away from the best one often does; small rows
    // escape by fresh draws, and a step from the best keeps them in its basin.
    double restart_spread = 0.5;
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

// What a call did: its figures for benchmarks (the products' time and flops,
// how full the slots were) and, for a caller's summary line, which rows fell
// back to the sequential solve.
struct BlockStats {
    double blas_seconds = 0;
    double blas_flops = 0;
    double seconds = 0;      // the whole call
    long iterations = 0;     // block iterations run (the products' pairs)
    long slot_iterations = 0;  // slots holding a row, summed over the iterations
    double fallback_seconds = 0;
    // Positions j (in the caller's arrays) of the rows that went to the
    // sequential fallback, ascending; those whose result it kept.
    std::vector<int> fell_back, fallback_kept;
};

// Solves rows[j] (an index below the problem's row count) with magnitudes
// Y[j * m ...] and start X[j * n ...] (the result on return), outcome out[j].
// A row's tries, acceptance (a stopping rule ended it and its relative residual
// is at most max(residual_tol, 3 sqrt(m delta) / ||y||)), kept try and status
// follow solve_row; try k >= 2 draws with restart_seed(seed, row, k) and starts
// from that draw or near the best try (restart_spread), so a row's draws depend
// on (seed, row) alone. A block iteration
// counts as one sweep; a row that fell back reports the kept solve's sweeps
// and diff, every try of both engines in tries and sweeps_total, and the kept
// result's residual and status. opt.accelerate and opt.mean_removal are implied; a try
// that turns NaN fails and the next try starts afresh. A row whose magnitudes
// are all 0 runs nothing and fails, as an accelerated solve_row does. Throws
// std::invalid_argument for block_rows < 1, group_rows in 1..K-1, negative
// extra_tries or fallback_sweeps, a negative or repeated row, arrays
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
