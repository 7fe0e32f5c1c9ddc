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

namespace velmora {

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

// path ends in ".mat".
bool has_mat_name(const std::string& path);

// MATLAB v7.3 files are HDF5 files behind a 512-byte user block whose first
// 128 bytes are MATLAB's header: 116 bytes of text ("MATLAB 7.3 MAT-file, ..."),
// 8 bytes of subsystem offset, the version 0x0200 and the endian mark "IM".
// True when path begins with a header of version 0x0200.
bool is_mat_file(const std::string& path);

// "" for a file that may be a MATLAB v7.3 file; otherwise why it cannot be
// (an older MAT-file, which is not HDF5), for the reader to prefix with the
// file's name.
std::string mat_version_fault(const std::string& path);

// Writes MATLAB's header into the user block of path, a closed HDF5 file
// created with a user block of 512 bytes. False on an I/O error (errno set).
bool stamp_mat_header(const std::string& path);

// path starts with the HDF5 signature (at offset 0, or after a user block of
// 512, 1024, 2048, ... bytes), or has an HDF5 name: an .h5 file that is not
// HDF5 then fails as HDF5, with a message saying so, not as text.
bool is_h5_file(const std::string& path);

}  // namespace velmora
