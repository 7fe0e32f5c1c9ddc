#pragma once
// Judging an estimate against the truth, up to what magnitudes cannot see.
//
// |F x| = |F e^{i theta} x| for every theta, and for a real 0/1 pattern also
// |F x| = |F conj(x)|, so a row is scored by
//   min over theta and over {x_hat, conj(x_hat)} of ||x - e^{i theta} x_hat|| / ||x||.
// The best theta is the argument of <x, x_hat> = sum x_i conj(x_hat_i); the norm
// of the difference is then summed directly rather than from
// ||x||^2 + ||x_hat||^2 - 2 |<x, x_hat>|, whose cancellation would leave errors
// of order sqrt(DBL_EPSILON) for a perfect estimate.
// A row whose truth is zero scores ||x_hat||, its absolute error.

#include <complex>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// All complex entries of a result-format file (two numbers per entry, any
// white space). Throws input_error naming the file and the bad value, or an
// odd number of values.
std::vector<std::complex<double>> read_complex_file(const std::string& path);

// The entries of a result file in either format (HDF5 when is_h5_file says so).
// matrix_n is the row length of an HDF5 matrix, 0 for a vector or a text file
// (which does not record one).
std::vector<std::complex<double>> read_result_entries(const std::string& path,
                                                      std::size_t& matrix_n);

struct RowScore {
    double error = 0;         // non-finite when the estimate is
    bool conjugated = false;  // conj(x_hat) fitted strictly better
};

// truth and est have the same length.
RowScore score_row(std::span<const std::complex<double>> truth,
                   std::span<const std::complex<double>> est);

struct ScoreSummary {
    std::size_t rows = 0;
    double median = 0, mean = 0;  // non-finite errors rank above every finite one
    std::size_t below = 0;        // rows with error < threshold
    std::size_t conjugated = 0;
    std::size_t non_finite = 0;
};

ScoreSummary summarize(std::span<const RowScore> rows, double threshold);

// Rows of length n (n >= 1 dividing both lengths, which must be equal).
// Throws std::invalid_argument with a one-line message otherwise.
std::vector<RowScore> score_rows(std::span<const std::complex<double>> truth,
                                 std::span<const std::complex<double>> est, std::size_t n);

// A row length that a whole file scored as one row may have been meant to
// have: the longest n < truth.size() dividing it (at least 2 rows) whose rows'
// median error is below threshold, or 0 when there is none. Each of a
// calibration's rows has its own global phase, so as one vector a good matrix
// scores as bad as a wrong one; shorter pieces of good rows score well too, so
// the longest such n is the matrix's own row length or a multiple of a piece
// of it. Equal lengths required.
std::size_t likely_row_length(std::span<const std::complex<double>> truth,
                              std::span<const std::complex<double>> est, double threshold);

}  // namespace velmora
