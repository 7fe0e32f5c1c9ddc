#pragma once
// The calibration's row job, made once per process and passed down to every
// schedule, and the cuts its engine's batches impose on the schedules: under
// the block engine a group of rows (fixed by the row indices) is never split
// between ranks or between hand-outs, so a row's result does not depend on the
// process count or the schedule.

#include "calibration_job.hpp"
#include "command_line.hpp"
#include "problem_file.hpp"
#include "row_engine.hpp"

#include <functional>
#include <memory>
#include <span>

namespace velmora {

// The pattern as the block engine takes it, held once per node (the ranks of a
// node share it). Collective over MPI_COMM_WORLD: every rank makes its job at
// the same point of the job's sequence of collectives.
std::shared_ptr<const DensePattern> calibration_dense_pattern(const PatternView& F);

// The command line's engine on pb's pattern (the fallback off unless asked
// for), the block engine's figures added into *stats when given. pb must
// outlive the job. Under the block engine collective, as its pattern is.
// Under the block engine job.F views the sparse pattern held once per node
// (job.sparse), no longer pb's jc and ir.
RowJob calibration_job(const Problem& pb, const RunOptions& opt, BlockStats* stats = nullptr);

// Frees pb's jc and ir where job holds the pattern a node shares, so that a
// node holds one copy of it; pb's sizes stay. For a caller that reads pb's
// pattern no more (no digest of pb, no view of it) for the job's life.
void drop_own_pattern(const RowJob& job, Problem& pb);

// Contiguous blocks of rows (increasing) for processes ranks, in positions
// of rows: with per_batch = 0 as partition_rows cuts rows.size() rows, else
// the batches of for_each_batch cut as partition_rows cuts that many rows,
// each rank holding whole batches.
RowPartition batch_partition(std::span<const int> rows, int processes, int per_batch);

// batch_rows of the job calibration_job makes from opt, known before the
// problem's pattern is read.
int calibration_batch_rows(const RunOptions& opt);

// The contiguous blocks of all m rows in batches of per_batch (batch_rows).
RowPartition job_partition(int per_batch, int m, int processes);

// f over rows (increasing) in the batches the job composes; under the
// sequential engine one row at a time.
void for_each_row_batch(const RowJob& job, std::span<const int> rows,
                        const std::function<void(std::span<const int> batch)>& f);

// The block engine's lines on stderr, printed by the master once at the end:
// which engine kept the rows solved, and which BLAS kernel ran the products.
void print_block_summary(long rows, long fallback_kept);

}  // namespace velmora
