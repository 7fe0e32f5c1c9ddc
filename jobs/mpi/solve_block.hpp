#pragma once
// Solving rows of the matrix on one rank, through the row engine.

#include "common.hpp"
#include "row_source.hpp"
#include "solve_row.hpp"

#include <complex>
#include <functional>
#include <span>

namespace velmora {

// How a block's rows ended, sent to the master as two ints under tag_row_counts.
struct RowCounts {
    int failed = 0;  // "fail": the mean change turned NaN
    int misfit = 0;  // relative residual above --residual-tol
};

// Solves the matrix rows `rows` (increasing) from their magnitudes Y (p a row,
// in the order of rows) and unknowns X (n a row, the starts on entry), in the
// batches the engine composes, each seeded from the clock as every solve of
// the program is, with the program's progress and "fail" lines; service, if
// given, runs after every sweep's line, and done(k, record) after row rows[k].
void solve_matrix_rows(const Problem& pb, const RowOptions& ro, std::span<const int> rows,
                       std::span<const double> Y, std::span<std::complex<double>> X,
                       const std::function<void(std::size_t k, const RowRecord& r)>& done,
                       const std::function<void()>& service = {});

// One row of them: row `row` from its p magnitudes y and its n unknowns x.
RowRecord solve_matrix_row(const Problem& pb, const RowOptions& ro, int row,
                           std::span<const double> y, std::span<std::complex<double>> x,
                           const std::function<void()>& service = {});

// Solves the rows `rows` (increasing, held by src in one run, as a block is)
// in order, from their magnitudes and unknowns in src, row rows[k]'s record
// into rec[k].
RowCounts solve_block(const Problem& pb, const RowOptions& ro, RowSource& src,
                      std::span<const int> rows, std::span<RowRecord> rec);

}  // namespace velmora
