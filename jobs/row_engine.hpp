#pragma once
// The row engine's seam: every driver (the recovery program, the calibration's
// schedules on any format, the Python module) solves its rows through
// solve_rows, and nothing else calls the solver.
//
// A job is cut into batches: rows of the matrix (increasing from the
// schedules; the Python module's in its caller's order), their magnitudes Y
// (K x p, row after row) and their unknowns X (K x n, the starts on entry, the
// results on return). The engine here is the sequential one: each row of the
// batch is one solve_row call, in batch order, on the job's random source,
// seeded by job.seed() as the row starts, so a batch of K rows draws exactly as
// K batches of one row do.
//
// Another engine plugs in here and nowhere else: a field of RowJob that names
// it (with its own options), a branch of solve_rows that calls it, and its
// answer in batch_rows, which the schedules ask how batches must be composed
// (solve_matrix_rows cuts a block with for_each_batch). An engine that solves
// rows together answers G > 0: its batches are then fixed by row index, rows
// G j .. G j + G - 1 (fewer at the end of the matrix or where rows are done),
// whichever rank solves them, so a result never depends on the process count
// or the schedule. The block engine answers its group size: it starts each
// row's first try from X (the schedules' starts depend on the row index
// alone), draws later tries from (seed, row index), asks job.seed() once a
// batch, and calls hooks.begin for every row of the batch before the first
// hooks.end. The contiguous blocks hand their blocks to for_each_batch; a
// schedule that hands out rows one at a time hands out a batch instead.

#include "engine.hpp"
#include "solve_row.hpp"
#include "solve_rows_block.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// What every batch of a job shares.
struct RowJob {
    PatternView F;
    SolverSettings s;
    RowOptions ro;
    RandomSource* rng = nullptr;           // the sweeps' visiting orders
    std::function<std::uint32_t()> seed;   // a row's seed, asked as the row starts
    Engine engine = Engine::sequential;
    // The block engine's: its options, the pattern as dense doubles (made once
    // for the job, or held in memory a node shares), and where a batch's figures
    // are added up (which rows fell back, for the programs' summary line), if
    // anywhere.
    BlockOptions block;
    std::shared_ptr<const DensePattern> dense;
    // What F views when its arrays are held in memory a node shares (its
    // window lives while this is held); empty: F views the caller's arrays.
    std::shared_ptr<const PatternView> sparse;
    BlockStats* stats = nullptr;
    // The block engine's iterations, for a driver that shows them (the sink
    // hears only the sequential engine's sweeps); empty: nobody listens.
    BlockProgress progress;
};

// The job's engine set to the block engine with options b and the dense
// pattern of job.F: dense where given (one a node shares), else made here.
void use_block_engine(RowJob& job, const BlockOptions& b,
                      std::shared_ptr<const DensePattern> dense = nullptr);

// The block engine's summary for stderr, "block: 1021 rows, sequential
// fallback: 3 rows": of rows solved, how many kept the sequential fallback's result.
std::string block_summary(long rows, long fallback_kept);

// Adds a call's figures to a job's: times, counts, and the rows that fell back
// (positions in the call's batch, made matrix rows through rows).
void add_block_stats(BlockStats& total, const BlockStats& call, std::span<const int> rows);

struct RowBatch {
    std::span<const int> rows;                  // matrix rows, increasing
    std::span<const double> Y;                  // rows.size() x F.m
    std::span<std::complex<double>> X;          // rows.size() x F.n
};

// Around each row k of a batch (its position in the batch); either may be empty.
// end may send the row on, write it to a checkpoint or throw to stop the batch.
struct RowHooks {
    std::function<void(std::size_t k)> begin;
    std::function<void(std::size_t k, const RowOutcome& out)> end;
};

// 0: any rows make a batch (a schedule hands out what suits it); K > 0: a batch
// holds rows of one block K j .. K j + K - 1 only.
int batch_rows(const RowJob& job);

// Solves the batch, out[k] being row k's outcome; sink hears of every sweep.
void solve_rows(const RowJob& job, const RowBatch& b, const SweepSink& sink, const RowHooks& hooks,
                std::span<RowOutcome> out);

// The batches of rows (increasing) as batch_rows cuts them: f(first, count) on
// positions in rows. With 0 the whole list is one batch.
void for_each_batch(std::span<const int> rows, int per_batch,
                    const std::function<void(std::size_t first, std::size_t count)>& f);

}  // namespace velmora
