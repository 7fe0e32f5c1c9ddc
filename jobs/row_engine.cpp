#include "row_engine.hpp"

namespace velmora {

int batch_rows(const RowJob&) { return 0; }

void solve_rows(const RowJob& job, const RowBatch& b, const SweepSink& sink, const RowHooks& hooks,
                std::span<RowOutcome> out)
{
    const auto n = static_cast<std::size_t>(job.F.n), p = static_cast<std::size_t>(job.F.m);
    for (std::size_t k = 0; k < b.rows.size(); ++k) {
        if (hooks.begin)
            hooks.begin(k);
        solve_row(job.F, b.Y.subspan(p * k, p), job.s, job.ro, b.rows[k], job.seed(), sink, *job.rng,
                  b.X.subspan(n * k, n), out[k]);
        if (hooks.end)
            hooks.end(k, out[k]);
    }
}

void for_each_batch(std::span<const int> rows, int per_batch,
                    const std::function<void(std::size_t first, std::size_t count)>& f)
{
    if (per_batch <= 0) {
        if (!rows.empty())
            f(0, rows.size());
        return;
    }
    for (std::size_t first = 0; first < rows.size();) {
        const int block = rows[first] / per_batch;
        std::size_t end = first + 1;
        while (end < rows.size() && rows[end] / per_batch == block)
            ++end;
        f(first, end - first);
        first = end;
    }
}

}  // namespace velmora
