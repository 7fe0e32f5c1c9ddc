#pragma once
// Conversion of problem and result files between text, HDF5 and MATLAB v7.3,
// value for value: the input's format is told by its contents (is_mat_file,
// is_h5_file) or a .mat name, the output's by its name (".h5" is HDF5, ".mat"
// MATLAB, anything else text). Text is written by the
// programs' own writers, so a file the simulator wrote comes back byte for
// byte after a round trip through HDF5.

#include "h5_result_file.hpp"
#include "problem_file.hpp"

#include <optional>
#include <string>

namespace velmora {

// layout: required for a text input (the text does not say which it is); for an
// HDF5 input it must match the file's layout attribute when given. Throws
// input_error or output_error.
void convert_problem(const std::string& in, const std::string& out, std::optional<Layout> layout);

// row_len: for an HDF5 output, the row length of a matrix of shape (k, row_len)
// (it must divide the number of entries); 0 writes a text input as one vector
// and keeps an HDF5 input's shape.
void convert_result(const std::string& in, const std::string& out, std::uint64_t row_len);

}  // namespace velmora
