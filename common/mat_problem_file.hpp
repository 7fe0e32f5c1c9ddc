#pragma once
// The problem file as MATLAB saves it: input<id>.mat, a MATLAB v7.3 MAT-file
// (HDF5 behind a 512-byte user block, see h5_file.hpp), as written by
//   save('input0.mat', 'F', 'y', 'delta', 'rho', 'xm', 'xv', '-v7.3')
//
// Variables:
//   F       the pattern, sparse, m x n (recovery) or p x n (calibration),
//           logical or double holding ones (MATLAB stores no zeros). MATLAB
//           keeps it as a group: attribute MATLAB_sparse = its rows, datasets
//           jc (n + 1 column starts), ir (0-based rows; absent when empty)
//           and data (the values), the compressed-column form of the text file.
//   y       recovery: the m magnitudes, m x 1 or 1 x m.
//   Y       calibration: rows x p, one row of p magnitudes a row of the matrix.
//   delta, rho, xm, xv             scalars, required;
//   t_max, eps, disp, damp, vnf    scalars, each defaulting to the simulator's
//                                  value (noted in pb.warning when one is).
// MATLAB stores numbers as doubles: integers (t_max, disp, MATLAB_sparse) are
// taken from any number holding an exact integer. MATLAB stores a matrix with
// its dimensions reversed, so Y's dataset is (p, rows): its rows of the matrix
// are read as columns. Every check of the text reader is made too, each
// message naming the variable.
//
// The steps and their guarantees are those of h5_problem_file.hpp: after
// open_mat_problem, read_h5_pattern, read_h5_y_rows and read_h5_y_row_set
// read the MATLAB file.

#include "h5_file.hpp"
#include "h5_problem_file.hpp"
#include "problem_file.hpp"

#include <functional>
#include <string>

namespace velmora {

void open_mat_problem(const std::string& name, Layout layout, h5_id fapl, H5ProblemInput& in,
                      Problem& pb);

// F's jc and ir into pb, and F's values checked to be ones (read_h5_pattern
// calls it for a MATLAB file).
void read_mat_pattern(H5ProblemInput& in, Problem& pb);

// The whole problem on one process, as read_h5_problem.
void read_mat_problem(const std::string& name, Layout layout,
                      const std::function<double(const Problem&)>& extra_bytes, Problem& pb);

// Which layout a MATLAB problem holds: Y is a calibration's, y a recovery's.
Layout read_mat_layout(const std::string& name);

// Writes pb as MATLAB saves it with '-v7.3' (F sparse logical, y m x 1 or Y
// rows x p, every setting a double scalar) through a temporary renamed over
// path. Throws output_error naming path; std::invalid_argument when the
// arrays do not have the sizes pb gives.
void write_mat_problem_file(const std::string& path, Layout layout, const Problem& pb);

}  // namespace velmora
