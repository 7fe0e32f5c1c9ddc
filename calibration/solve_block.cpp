/*
 * Solves matrix rows on one rank by passing each to solve_row with the problem's pattern and
 * settings, and turns the outcome into a RowRecord. solve_block does this for consecutive rows and
 * counts those that failed or misfit.
 */
#include "solve_block.hpp"

#include "file_bridge.hpp"
#include "sweep_lines.hpp"

#include <cstddef>

namespace velmora {

RowRecord solve_matrix_row(const Problem& pb, const RowOptions& ro, int row,
                           std::span<const double> y, std::span<std::complex<double>> x,
                           const std::function<void()>& service)
{
    SweepSink sink = sweep_lines(pb.s.disp);
    // The sink's own callback moves into the new one, so its line still comes first and service
    // follows. It may be empty, hence the test inside. service is held by reference, as the
    // caller's object outlives this local sink.
    if (service)
        sink.sweep = [&service, lines = std::move(sink.sweep)](int t, double diff) {
            if (lines)
                lines(t, diff);
            service();
        };
    RowOutcome out;
    solve_row(pattern_view(pb, Layout::calibration), y, solver_settings(pb.s), ro, row,
              process_random(), current_time(), sink, x, out);
    return row_record(out);
}

RowCounts solve_block(const Problem& pb, const RowOptions& ro, int first_row, int rows,
                      std::span<const double> y, std::span<std::complex<double>> a,
                      std::span<RowRecord> rec)
{
    const auto n = static_cast<std::size_t>(pb.n), p = static_cast<std::size_t>(pb.p);
    RowCounts counts;
    // first_row changes only the row number passed on, not the offsets: with first_row = 10 and p
    // = 4, k = 2 solves row 12 from y[8..11].
    for (int row = 0; row < rows; ++row) {
        const auto k = static_cast<std::size_t>(row);
        rec[k] = solve_matrix_row(pb, ro, first_row + row, y.subspan(p * k, p), a.subspan(n * k, n));
        counts.failed += rec[k].status == RowStatus::fail ? 1 : 0;
        counts.misfit += rec[k].status == RowStatus::misfit ? 1 : 0;
    }
    return counts;
}

}  // namespace velmora
