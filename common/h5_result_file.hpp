#pragma once
// The result file in HDF5: output<id>.h5 (and the simulator's truth<id>.h5).
//
// One dataset, x, of the compound type {r, i} of two float64 (what h5py writes
// and reads for complex128; MATLAB and Octave read it as a struct with fields r
// and i), of shape (n) for one vector or (m, n) for a matrix, row 0 first. An
// entry whose real part is NaN is written as 0 + 0i, as in the text file; every
// other entry keeps its exact double bits.
//
// As a MATLAB v7.3 file (output<id>.mat, ResultShape::matlab): the variable x
// (n x 1) or X (rows x n), as MATLAB saves complex doubles: the compound
// {real, imag} of two float64, with MATLAB's dimensions reversed, (1, n) or
// (n, rows), and MATLAB_class "double"; an empty one as MATLAB stores empty
// arrays. The file has MATLAB's 512-byte user block, stamped with its header
// once the file is closed (stamp_mat_header), so MATLAB's load reads it. A
// matrix's rows are columns of the dataset: each write goes through a copy
// of its rows, transposed.
//
// Writing goes in steps so that processes sharing one file can each write
// their own rows, through a file access and a transfer they choose:
//   reserve_temp_file (one process; output_files.hpp) -> the temporary name
//   create_h5_result   the file and x, under that name (collective under MPI-IO)
//   write_h5_result_rows  any rows, one H5Dwrite per call, also for zero rows
//   flush_h5_result, close_h5_result    (collective under MPI-IO), then for MATLAB
//   stamp_mat_header   (one process)
//   replace_file (one process) over the final name, or unlink on failure.
// write_h5_result_file does all of it on one process.

#include "h5_file.hpp"

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora {

struct ResultShape {
    bool matrix = false;    // (rows, n) rather than (n)
    std::uint64_t rows = 1;  // 1 when not a matrix
    std::uint64_t n = 0;
    bool matlab = false;    // a MATLAB v7.3 file, as below
};

struct H5ResultOutput {
    std::string name;
    ResultShape shape;
    h5_id file = -1, x = -1;

    H5ResultOutput() = default;
    H5ResultOutput(const H5ResultOutput&) = delete;
    H5ResultOutput& operator=(const H5ResultOutput&) = delete;
    ~H5ResultOutput();  // closes without reporting; close_h5_result reports
};

// Creates (or truncates) file with the file access fapl and the dataset x of
// the shape. Throws output_error naming file.
void create_h5_result(const std::string& file, const ResultShape& shape, h5_id fapl,
                      H5ResultOutput& out);

// Rows first .. first + count - 1 of x from x_rows (count * n entries), with
// the transfer dxpl. Entries whose real part is NaN are written as 0 + 0i: when
// there are any, the rows are copied once to change them. first + count <= rows
// and x_rows large enough, or std::out_of_range.
void write_h5_result_rows(H5ResultOutput& out, std::uint64_t first, std::uint64_t count,
                          std::span<const std::complex<double>> x_rows, h5_id dxpl);

// The rows listed (strictly increasing) of a matrix x from x_rows, n entries
// each in that order, in one H5Dwrite with the transfer dxpl, also for an
// empty list; NaN real parts as above. Rows out of order or outside the file,
// or x_rows too small: std::out_of_range.
void write_h5_result_row_set(H5ResultOutput& out, std::span<const int> rows,
                             std::span<const std::complex<double>> x_rows, h5_id dxpl);

// Writes everything the library holds for the file to it (collective under
// MPI-IO): after a flush right after the create, a later close has nothing
// left to write, so a close after a failed write cannot fail too and leave the
// file open. Throws output_error.
void flush_h5_result(H5ResultOutput& out);

// The length the finished file has at least: the end of the dataset x
// (allocated at the create, after every other object); 0 for no entries.
std::uint64_t h5_result_bytes(const H5ResultOutput& out);

// At least the length of a result of the shape: its entries and a bound on
// the metadata before them.
std::uint64_t h5_result_bytes_bound(const ResultShape& shape);

// Closes the file; throws output_error when closing fails (the data may not be
// on disk).
void close_h5_result(H5ResultOutput& out);

// All of x (shape.rows * shape.n entries) into a temporary beside path
// (reserve_temp_file), complete and closed; returns its name, for a set of
// files renamed into place together (prepared_output).
std::string prepare_h5_result_file(const std::string& path, const ResultShape& shape,
                                   std::span<const std::complex<double>> x);
// All of x (shape.rows * shape.n entries) to path, through a temporary file
// renamed over path.
void write_h5_result_file(const std::string& path, const ResultShape& shape,
                          std::span<const std::complex<double>> x);

// Reads the dataset x of a result file: its shape, and its entries row after
// row. The members r and i may be any float type that converts to double
// exactly (h5py's complex64 too). A MATLAB file (is_mat_file, or a .mat
// name) gives its variable X, or else x, complex or real. Throws input_error
// naming the file.
void read_h5_result_file(const std::string& path, ResultShape& shape,
                         std::vector<std::complex<double>>& x);

}  // namespace velmora
