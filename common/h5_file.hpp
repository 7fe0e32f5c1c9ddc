#pragma once
// What the HDF5 problem and result files share, seen without the HDF5 headers.
//
// Property lists and other HDF5 identifiers cross this interface as h5_id
// (HDF5's hid_t, checked in the implementation), so a caller can pass its own
// (the calibration an MPI-IO file access) while nothing here includes hdf5.h.

#include <cstdint>
#include <string>

using h5_id = std::int64_t;
inline constexpr h5_id h5_default = 0;  // H5P_DEFAULT

// The file access and the transfer of the bulk rows (y, or x), both owned by
// the caller; h5_default for a single process.
struct H5Access {
    h5_id fapl = h5_default;
    h5_id dxpl = h5_default;
};

// path ends in ".h5".
bool has_h5_name(const std::string& path);

// path starts with the HDF5 signature (at offset 0, or after a user block of
// 512, 1024, 2048, ... bytes), or has an .h5 name: an .h5 file that is not
// HDF5 then fails as HDF5, with a message saying so, not as text.
bool is_h5_file(const std::string& path);
