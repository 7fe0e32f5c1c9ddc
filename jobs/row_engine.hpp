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
// (solve_matrix_rows cuts a block with for_each_batch). An engine that solves K
// rows at once (one BLAS product per sweep for the whole block) answers K: its
// batches are then fixed by row index, rows K j .. K j + K - 1 (fewer at the
// end of the matrix or where rows are done), whichever rank solves them, so a
// result never depends on the process count or the schedule. Such an engine
// draws its own starts from (seed, row index), asking job.seed() once a batch,
// and ignores the starts in X; it calls hooks.begin and hooks.end for every
// row, in batch order (begin may come for all rows before the first end). The
// contiguous blocks hand their blocks to for_each_batch already; the places
// that hand out one row at a time (--schedule dynamic, the master's own rows
// under the long-run options, the Python module) would hand out a batch
// instead.

#include "solve_row.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmora {

// What every batch of a job shares.
struct RowJob {
    PatternView F;
    SolverSettings s;
    RowOptions ro;
    RandomSource* rng = nullptr;           // the sweeps' visiting orders
    std::function<std::uint32_t()> seed;   // a row's seed, asked as the row starts
};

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
