#include "solve_block.hpp"

#include <cstddef>

RowCounts solve_block(const Problem& pb, const RowOptions& ro, int first_row, int rows,
                      std::span<const double> y, std::span<std::complex<double>> a,
                      std::span<RowRecord> rec)
{
    RowCounts counts;
    for (int row = 0; row < rows; ++row) {
        solve_row(pb.n, pb.p, static_cast<std::ptrdiff_t>(pb.p) * row,
                  static_cast<std::ptrdiff_t>(pb.n) * row, y, pb.ir, pb.jc, pb.s, first_row + row,
                  ro, a, rec[static_cast<std::size_t>(row)]);
        counts.failed += rec[static_cast<std::size_t>(row)].status == RowStatus::fail ? 1 : 0;
        counts.misfit += rec[static_cast<std::size_t>(row)].status == RowStatus::misfit ? 1 : 0;
    }
    return counts;
}
