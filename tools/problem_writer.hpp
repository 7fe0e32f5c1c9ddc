#pragma once
// Writes a problem file that read_problem reads back exactly.
//
// Reals are written in the shortest form that converts back to the same double
// (never more than 17 significant digits), integers in decimal, all through
// one buffer with std::to_chars: a calibration problem of many millions of
// magnitudes must go at disk speed, not printf speed.
//
// Lines are laid out for a human reader only (the format ignores them):
//   m n [p] nnz
//   delta rho xm xv t_max eps disp damp vnf
//   jc, in lines of jc_per_line values
//   ir, one line per column (an empty line for an empty column)
//   y, one line per measurement (recovery) or one line of p values per row (calibration)

#include "problem_file.hpp"

#include <cstdio>
#include <string>

namespace velmora {

inline constexpr int jc_per_line = 16;

// Writes pb to fp; false on a write error. pb must be consistent: jc has n + 1
// entries ending at nnz, ir has nnz, y has y_count(pb, layout).
bool write_problem(std::FILE* fp, Layout layout, const Problem& pb);

// Writes pb to path through write_file_atomically; throws output_error.
void write_problem_file(const std::string& path, Layout layout, const Problem& pb);

}  // namespace velmora
