/*
 * Runs a batch of rows through either engine and cuts row lists into the batches an engine needs.
 * solve_rows is the fork: the sequential engine takes the rows one by one with the hooks around
 * each, while the block engine gets the whole batch in one call. batch_rows and for_each_batch
 * belong together, the first giving the block size by which the second cuts.
 */
#include "row_engine.hpp"

#include <utility>

namespace velmora {

int batch_rows(const RowJob& job)
{
    if (job.engine != Engine::block)
        return 0;
    // Without a group size of its own, a batch spans four blocks: block_rows = 8 gives 32 rows.
    return job.block.group_rows > 0 ? job.block.group_rows : 4 * job.block.block_rows;
}

void use_block_engine(RowJob& job, const BlockOptions& b, std::shared_ptr<const DensePattern> dense)
{
    job.engine = Engine::block;
    job.block = b;
    // job.F must already be set when no dense pattern is passed, since one is then built from it.
    job.dense = dense ? std::move(dense) : std::make_shared<const DensePattern>(dense_pattern(job.F));
}

std::string block_summary(long rows, long fallback_kept)
{
    return "block: " + std::to_string(rows - fallback_kept) + " rows, sequential fallback: " +
           std::to_string(fallback_kept) + " rows";
}

void add_block_stats(BlockStats& total, const BlockStats& call, std::span<const int> rows)
{
    total.blas_seconds += call.blas_seconds;
    total.blas_flops += call.blas_flops;
    total.seconds += call.seconds;
    total.iterations += call.iterations;
    total.slot_iterations += call.slot_iterations;
    total.fallback_seconds += call.fallback_seconds;
    // The indices are positions in the call's batch: for rows {8, 9, 11}, position 2 is recorded
    // as matrix row 11.
    for (const int j : call.fell_back)
        total.fell_back.push_back(rows[static_cast<std::size_t>(j)]);
    for (const int j : call.fallback_kept)
        total.fallback_kept.push_back(rows[static_cast<std::size_t>(j)]);
}

namespace {

// The block engine draws every start itself from (seed, row), so the batch's
// rows are solved in one call; the hooks run around it.
void solve_rows_together(const RowJob& job, const RowBatch& b, const RowHooks& hooks,
                         std::span<RowOutcome> out)
{
    for (std::size_t k = 0; k < b.rows.size(); ++k)
        if (hooks.begin)
            hooks.begin(k);
    // Fresh for each call, because its positions mean something only beside this batch's rows;
    // add_block_stats translates them before they join the job's totals.
    BlockStats st;
    solve_rows_block(*job.dense, job.F, b.rows, b.Y, job.s, job.ro, job.block, job.seed(), b.X,
                     out, job.progress, &st);
    if (job.stats)
        add_block_stats(*job.stats, st, b.rows);
    for (std::size_t k = 0; k < b.rows.size(); ++k)
        if (hooks.end)
            hooks.end(k, out[k]);
}

}  // namespace

void solve_rows(const RowJob& job, const RowBatch& b, const SweepSink& sink, const RowHooks& hooks,
                std::span<RowOutcome> out)
{
    if (job.engine == Engine::block) {
        solve_rows_together(job, b, hooks, out);
        return;
    }
    const auto n = static_cast<std::size_t>(job.F.n), p = static_cast<std::size_t>(job.F.m);
    for (std::size_t k = 0; k < b.rows.size(); ++k) {
        if (hooks.begin)
            hooks.begin(k);
        // Y and X are cut by the position k, the matrix row b.rows[k] being passed separately. The
        // seed is asked here, after begin has run.
        solve_row(job.F, b.Y.subspan(p * k, p), job.s, job.ro, b.rows[k], job.seed(), sink, *job.rng,
                  b.X.subspan(n * k, n), out[k]);
        if (hooks.end)
            hooks.end(k, out[k]);
    }
}

void for_each_batch(std::span<const int> rows, int per_batch,
                    const std::function<void(std::size_t first, std::size_t count)>& f)
{
    // Leaving here also keeps a zero per_batch out of the divisions below.
    if (per_batch <= 0) {
        if (!rows.empty())
            f(0, rows.size());
        return;
    }
    for (std::size_t first = 0; first < rows.size();) {
        // Integer division numbers the block: with per_batch = 4, rows {1, 3, 4, 9} lie in blocks
        // 0, 0, 1 and 2, giving f(0, 2), f(2, 1) and f(3, 1).
        const int block = rows[first] / per_batch;
        std::size_t end = first + 1;
        while (end < rows.size() && rows[end] / per_batch == block)
            ++end;
        f(first, end - first);
        first = end;
    }
}

}  // namespace velmora
