/*
 * Builds the row job each rank solves with and cuts the rows into ranges that respect its batches.
 * The cut can come first, from the options alone; the job then replaces its view of the problem's
 * pattern with a node-shared one under the block engine, after which the problem's own copy can be
 * freed. Batch size zero or less means no batches, and rows are then cut or handed out singly.
 */
#include "calibration_row_job.hpp"

#include "block_products.hpp"
#include "file_bridge.hpp"
#include "node_pattern.hpp"
#include "run_rows.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace velmora {

std::shared_ptr<const DensePattern> calibration_dense_pattern(const PatternView& F)
{
    return node_dense_pattern(MPI_COMM_WORLD, F);
}

RowJob calibration_job(const Problem& pb, const RunOptions& opt, BlockStats* stats)
{
    RowJob job = program_job(pb, Layout::calibration, row_options(opt));
    if (opt.engine == Engine::block) {
        // At n = 4096 a row's sequential fallback costs minutes of sweeps: the
        // calibration leaves it to the user.
        use_program_engine(job, opt, false, calibration_dense_pattern(job.F));
        // After the dense pattern, on every rank alike: the collectives match.
        job.sparse = node_sparse_pattern(MPI_COMM_WORLD, job.F);
        // job.sparse keeps the storage behind this view alive, so job.F stays valid once pb's
        // vectors are emptied.
        job.F = *job.sparse;
        job.stats = stats;
    }
    return job;
}

void drop_own_pattern(const RowJob& job, Problem& pb)
{
    // Without a shared pattern job.F still views pb's vectors, and freeing them would leave it
    // dangling.
    if (!job.sparse)
        return;
    // Swapping with an empty temporary releases the capacity, which clear() would keep.
    std::vector<int>().swap(pb.jc);
    std::vector<int>().swap(pb.ir);
}

RowPartition batch_partition(std::span<const int> rows, int processes, int per_batch)
{
    const int total = static_cast<int>(rows.size());
    if (per_batch <= 0)
        return partition_rows(total, processes);
    std::vector<int> first;
    for_each_batch(rows, per_batch,
                   [&first](std::size_t f, std::size_t) { first.push_back(static_cast<int>(f)); });
    // Batches, not rows, are shared out here; the loop below turns batch numbers back into row
    // positions.
    const RowPartition g = partition_rows(static_cast<int>(first.size()), processes);
    RowPartition part;
    part.num_procs = g.num_procs;
    part.avg_rows_per_process = g.num_procs > 0 ? static_cast<double>(total) / g.num_procs : 0;
    for (int k = 0; k < g.num_procs; ++k) {
        const auto a = static_cast<std::size_t>(g.start_row[static_cast<std::size_t>(k)]);
        const std::size_t b = a + static_cast<std::size_t>(g.num_rows[static_cast<std::size_t>(k)]);
        // With batches starting at 0, 4 and 8 of 10 rows, a rank holding the first two gets 0 to
        // 8; the next has b = 3, past the last start, so its end is total, 10.
        const int start = first[a], end = b < first.size() ? first[b] : total;
        part.start_row.push_back(start);
        part.num_rows.push_back(end - start);
        part.max_rows_per_process = std::max(part.max_rows_per_process, end - start);
    }
    return part;
}

int calibration_batch_rows(const RunOptions& opt)
{
    // These fields must match what calibration_job sets, or ranges cut beforehand would split its
    // batches.
    RowJob job;
    job.engine = opt.engine;
    job.block.block_rows = opt.block_rows;
    return batch_rows(job);
}

RowPartition job_partition(int per_batch, int m, int processes)
{
    if (per_batch <= 0)
        return partition_rows(m, processes);
    std::vector<int> rows(static_cast<std::size_t>(m));
    std::iota(rows.begin(), rows.end(), 0);
    return batch_partition(rows, processes, per_batch);
}

void for_each_row_batch(const RowJob& job, std::span<const int> rows,
                        const std::function<void(std::span<const int> batch)>& f)
{
    const int per = batch_rows(job);
    if (per <= 0) {
        for (std::size_t k = 0; k < rows.size(); ++k)
            f(rows.subspan(k, 1));
        return;
    }
    for_each_batch(rows, per, [&](std::size_t first, std::size_t count) { f(rows.subspan(first, count)); });
}

void print_block_summary(long rows, long fallback_kept)
{
    // Buffered stdout goes out first, so the summary follows it where both streams share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", block_summary(rows, fallback_kept).c_str());
    std::fprintf(stderr, "block engine: products by %s\n", blas_description().c_str());
    std::fflush(stderr);
}

}  // namespace velmora
