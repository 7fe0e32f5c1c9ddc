#pragma once
// The problem file in HDF5: input<id>.h5.
//
// Root attributes: layout ("recovery" or "calibration", a string of fixed or
// variable length, ASCII or UTF-8); the sizes m, n, nnz and, in the calibration
// layout, p (integers); delta, rho, xm, xv, eps, damp, vnf (reals); t_max and
// disp (integers). Datasets: jc (n + 1) and ir (nnz), the pattern in the same
// compressed-column form as the text file, of any integer type; y, float64 or
// float32, of shape (m) in the recovery layout and (m, p) in the calibration
// layout, row 0 first. Every check of the text reader is made here too, and the
// sizes must match the datasets' shapes: a y stored transposed (as MATLAB's
// h5write stores a matrix) is refused, not read wrongly.
//
// An attribute holds one value (a scalar, or an extent of one element). A real
// may be stored as an integer that converts to double exactly (h5py stores
// `attrs["xm"] = 0` as int64); an integer may not be stored as a float, as in
// the text file. Floats of up to 52 mantissa bits convert to double exactly.
//
// Reading goes in steps so that processes sharing one file can each read their
// own rows of y, through a file access and a transfer they choose:
//   open_h5_problem   layout, sizes, settings; the types and shapes of jc, ir, y
//   (the caller checks memory for what it will allocate)
//   read_h5_pattern   jc and ir, checked
//   read_h5_y_rows    any rows of y, as often as needed
// Every verdict up to and including read_h5_pattern depends on the file alone,
// so processes reading the same file fail alike. Under an MPI-IO file access,
// opening and closing are collective and read_h5_y_rows makes exactly one
// H5Dread, also for zero rows, so a collective transfer can be used with it.

#include "h5_file.hpp"
#include "problem_file.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace velmora {

struct H5ProblemInput {
    std::string name;
    Layout layout = Layout::recovery;
    bool matlab = false;        // a MATLAB v7.3 file (mat_problem_file.hpp)
    h5_id file = -1, y = -1;
    std::uint64_t rows = 0;     // rows of y: m
    std::uint64_t row_len = 0;  // values per row of y: 1 (recovery) or p (calibration)
    int y_rank = 1;             // y's dataset has 1 or 2 dimensions
    bool transposed = false;    // y's dataset is (row_len, rows): MATLAB's rows x p

    H5ProblemInput() = default;
    H5ProblemInput(const H5ProblemInput&) = delete;
    H5ProblemInput& operator=(const H5ProblemInput&) = delete;
    ~H5ProblemInput();  // closes the file (collective under MPI-IO)
};

// Opens name with the file access fapl and reads what comes before the pattern
// into pb (m, n, p, nnz, settings; jc, ir and y stay as they are). Throws
// input_error naming the file and the attribute or dataset, also for a dataset
// whose values are not all stored (check_h5_storage); storage never written
// adds a line to pb.warning.
void open_h5_problem(const std::string& name, Layout layout, h5_id fapl, H5ProblemInput& in,
                     Problem& pb);

// Allocates and reads pb.jc and pb.ir, checked as the text reader checks them
// (from a MATLAB file: F's jc and ir, and F holding ones only).
void read_h5_pattern(H5ProblemInput& in, Problem& pb);

// Rows first .. first + count - 1 of y into y[0 .. count * row_len - 1], with
// the transfer dxpl (a transposed y goes through a copy of the rows as stored). first + count <= rows and y large enough, or
// std::out_of_range.
void read_h5_y_rows(H5ProblemInput& in, std::uint64_t first, std::uint64_t count, h5_id dxpl,
                    std::span<double> y);

// The rows listed (strictly increasing) of a calibration's y into
// y[0 .. rows.size() * row_len - 1], in that order, in one H5Dread with the
// transfer dxpl, also for an empty list. Rows out of order or outside the
// file, or y too small: std::out_of_range.
void read_h5_y_row_set(H5ProblemInput& in, std::span<const int> rows, h5_id dxpl,
                       std::span<double> y);

void close_h5_problem(H5ProblemInput& in);

// The layout attribute alone, for a program that takes either layout.
Layout read_h5_layout(const std::string& name);

// The whole problem on one process, as read_problem reads a text file:
// extra_bytes (of the sizes in pb) is what the caller will allocate besides.
void read_h5_problem(const std::string& name, Layout layout,
                     const std::function<double(const Problem&)>& extra_bytes, Problem& pb);

// What read_h5_problem does once in is open (by open_h5_problem or
// open_mat_problem): the memory check, the pattern, all of y; then closes in.
void read_open_problem(H5ProblemInput& in,
                       const std::function<double(const Problem&)>& extra_bytes, Problem& pb);

// Writes pb as input<id>.h5 through a temporary file renamed over path: sizes
// and integer settings as int64 attributes, reals as float64, layout as a
// variable-length UTF-8 string, jc and ir as int32, y as float64. Throws
// output_error naming path; std::invalid_argument when the arrays do not have
// the sizes pb gives.
void write_h5_problem_file(const std::string& path, Layout layout, const Problem& pb);

}  // namespace velmora
