#include "solve_block.hpp"

#include "file_bridge.hpp"
#include "run_rows.hpp"

#include <cstddef>
#include <numeric>
#include <vector>

namespace velmora {

void solve_matrix_rows(const Problem& pb, const RowOptions& ro, std::span<const int> rows,
                       std::span<const double> Y, std::span<std::complex<double>> X,
                       const std::function<void(std::size_t k, const RowRecord& r)>& done,
                       const std::function<void()>& service)
{
    const RowJob job = program_job(pb, Layout::calibration, ro);
    const SweepSink sink = program_sink(pb.s.disp, service);
    const auto n = static_cast<std::size_t>(pb.n), p = static_cast<std::size_t>(pb.p);
    std::vector<RowOutcome> out;
    for_each_batch(rows, batch_rows(job), [&](std::size_t first, std::size_t count) {
        out.assign(count, RowOutcome{});
        RowHooks hooks;
        hooks.end = [&](std::size_t k, const RowOutcome& o) { done(first + k, row_record(o)); };
        solve_rows(job,
                   RowBatch{rows.subspan(first, count), Y.subspan(p * first, p * count),
                            X.subspan(n * first, n * count)},
                   sink, hooks, out);
    });
}

RowRecord solve_matrix_row(const Problem& pb, const RowOptions& ro, int row,
                           std::span<const double> y, std::span<std::complex<double>> x,
                           const std::function<void()>& service)
{
    RowRecord r;
    solve_matrix_rows(pb, ro, std::span<const int>(&row, 1), y, x,
                      [&r](std::size_t, const RowRecord& got) { r = got; }, service);
    return r;
}

RowCounts solve_block(const Problem& pb, const RowOptions& ro, int first_row, int rows,
                      std::span<const double> y, std::span<std::complex<double>> a,
                      std::span<RowRecord> rec)
{
    std::vector<int> index(static_cast<std::size_t>(rows));
    std::iota(index.begin(), index.end(), first_row);
    RowCounts counts;
    solve_matrix_rows(pb, ro, index, y, a, [&](std::size_t k, const RowRecord& r) {
        rec[k] = r;
        counts.failed += r.status == RowStatus::fail ? 1 : 0;
        counts.misfit += r.status == RowStatus::misfit ? 1 : 0;
    });
    return counts;
}

}  // namespace velmora
