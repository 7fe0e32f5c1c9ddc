#pragma once
// The binary pattern's rules, one set for every reader (text, HDF5, MATLAB,
// Python): jc starts at 0, never decreases and ends at nnz; every ir lies in
// 0 .. rows - 1, so no later loop over the pattern can leave its arrays. A
// column may list a row twice: the solver then sums that unknown into the
// measurement twice.
//
// Each returns "" or what is wrong, naming the entry ("jc[2]: ..."), for the
// reader to prefix with its file and field. Readers call them value by value as
// they read, so the first fault in reading order is the one reported.

#include <cstdint>
#include <string>

namespace velmora {

// jc[i] = v after jc[i - 1] = previous (previous is not looked at for i = 0).
std::string jc_fault(std::int64_t i, std::int64_t v, std::int64_t previous);
// The last column start, jc[n] = last, against the count of ones.
std::string jc_end_fault(std::int64_t n, std::int64_t last, std::int64_t nnz);
// ir[k] = v in a pattern of rows rows.
std::string ir_fault(std::int64_t k, std::int64_t v, std::int64_t rows);

}  // namespace velmora
