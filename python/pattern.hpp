#pragma once
// A binary pattern handed over from another library's compressed-column
// matrix, checked by the rules every reader applies (pattern_check.hpp).

#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

struct Pattern {
    int m = 0, n = 0;  // rows, columns
    std::vector<int> jc, ir;
};

// indptr (n + 1 column starts), indices and data (one value per stored entry)
// of a rows x cols matrix. Stored ones are kept in their stored order, the
// order in which the solver sums a column; stored zeros are dropped. A column
// may list a row twice, as a problem file may: the solver then sums that
// unknown into the measurement twice, as SciPy adds duplicate entries up.
// Throws std::invalid_argument, "pattern: ..." naming the entry, for a stored
// value other than 0 and 1 (NaN included).
void pattern_from_csc(std::int64_t rows, std::int64_t cols, std::span<const std::int64_t> indptr,
                      std::span<const std::int64_t> indices, std::span<const double> data,
                      Pattern& pat);

}  // namespace velmora
