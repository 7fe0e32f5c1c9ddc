#pragma once
// The MPI-IO file access and the collective transfer that every rank of the
// job uses on the HDF5 problem and result files. The readers and writers in
// common take them as h5_id; only this file includes the parallel hdf5.h.

#include "h5_file.hpp"

#include <string>

namespace velmora {

// Owns both property lists; they are closed when it goes.
struct MpioAccess {
    H5Access access;
    MpioAccess();
    ~MpioAccess();
    MpioAccess(const MpioAccess&) = delete;
    MpioAccess& operator=(const MpioAccess&) = delete;
};

// MPI_File_sync on a file opened through the MPI-IO access fapl
// (collective): what the ranks wrote reaches the disk, and an error the file
// system keeps until then (NFS's ENOSPC) is reported. "" or the MPI library's
// reason.
std::string sync_mpio_file(h5_id file, h5_id fapl);

}  // namespace velmora
