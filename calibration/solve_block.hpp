#pragma once
// Solving rows of the matrix on one rank.

#include "common.hpp"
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

// Solves row `row` of the matrix from its p magnitudes y and its n unknowns x
// (the start on entry), seeded from the clock as every solve of the program
// is, with the program's progress and "fail" lines; service, if given, runs
// after every sweep's line.
RowRecord solve_matrix_row(const Problem& pb, const RowOptions& ro, int row,
                           std::span<const double> y, std::span<std::complex<double>> x,
                           const std::function<void()>& service = {});

// Solves rows 0 .. rows-1 of a block in order, row k of the block being row
// first_row + k of the matrix: its magnitudes start at y[p * k], its unknowns at
// a[n * k], and no other entry of y or a is touched.
RowCounts solve_block(const Problem& pb, const RowOptions& ro, int first_row, int rows,
                      std::span<const double> y, std::span<std::complex<double>> a,
                      std::span<RowRecord> rec);

}  // namespace velmora
