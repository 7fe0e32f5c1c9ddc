#pragma once
// Solving rows of the matrix on one rank, through the row engine, with the
// process's one job (calibration_row_job.hpp).

#include "common.hpp"
#include "row_engine.hpp"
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
void solve_matrix_rows(const RowJob& job, std::span<const int> rows, std::span<const double> Y,
                       std::span<std::complex<double>> X,
                       const std::function<void(std::size_t k, const RowRecord& r)>& done,
                       const std::function<void()>& service = {});

// One row of them: row `row` from its p magnitudes y and its n unknowns x.
RowRecord solve_matrix_row(const RowJob& job, int row, std::span<const double> y,
                           std::span<std::complex<double>> x,
                           const std::function<void()>& service = {});

// The rows of one batch (increasing) of src, each taken by take(row), if
// given, just before its magnitudes and unknowns are looked up (on HDF5 a row
// taken on its own holds its magnitudes only until the next is taken), solved
// together; done(k, record, x) after row rows[k], x its n entries (in src,
// unless src is a text worker's, which holds its last row taken only). One
// row is solved where it lies, as solve_matrix_row solves it.
void solve_taken_rows(const RowJob& job, RowSource& src, std::span<const int> rows,
                      const std::function<void(int row)>& take,
                      const std::function<void(std::size_t k, const RowRecord& r,
                                               std::span<const std::complex<double>> x)>& done,
                      const std::function<void()>& service = {});

// Solves the rows `rows` (increasing, held by src in one run, as a block is)
// in order, from their magnitudes and unknowns in src, row rows[k]'s record
// into rec[k].
RowCounts solve_block(const RowJob& job, RowSource& src, std::span<const int> rows,
                      std::span<RowRecord> rec);

}  // namespace velmora
