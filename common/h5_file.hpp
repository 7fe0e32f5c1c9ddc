#pragma once
// What the HDF5 problem and result files share, seen without the HDF5 headers.
//
// Property lists and other HDF5 identifiers cross this interface as h5_id
// (HDF5's hid_t, checked in the implementation), so a caller can pass its own
// (the calibration an MPI-IO file access) while nothing here includes hdf5.h.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

using h5_id = std::int64_t;
inline constexpr h5_id h5_default = 0;  // H5P_DEFAULT

// The file access and the transfer of the bulk rows (y, or x), both owned by
// the caller; h5_default for a single process.
struct H5Access {
    h5_id fapl = h5_default;
    h5_id dxpl = h5_default;
};

// The most runs of consecutive rows one transfer of scattered rows selects
// (read_h5_y_row_set, write_h5_result_row_set). HDF5 1.10 builds a union of
// k blocks in O(k^2) (measured: 0.9 ms for 256 single rows, 9 s for 16384),
// so longer lists go in pieces of this many runs: a few microseconds a row.
inline constexpr std::size_t h5_row_set_runs = 128;

// The length of the longest prefix of rows (increasing) with at most max_runs
// runs of consecutive rows; 0 only for an empty list.
std::size_t row_set_prefix(std::span<const int> rows, std::size_t max_runs);

// path ends in ".h5" or ".hdf5".
bool has_h5_name(const std::string& path);

// path starts with the HDF5 signature (at offset 0, or after a user block of
// 512, 1024, 2048, ... bytes), or has an HDF5 name: an .h5 file that is not
// HDF5 then fails as HDF5, with a message saying so, not as text.
bool is_h5_file(const std::string& path);
