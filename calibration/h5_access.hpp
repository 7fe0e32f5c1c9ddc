#pragma once
// The MPI-IO file access and the collective transfer that every rank of the
// job uses on the HDF5 problem and result files. The readers and writers in
// common take them as h5_id; only this file includes the parallel hdf5.h.

#include "h5_file.hpp"

// Owns both property lists; they are closed when it goes.
struct MpioAccess {
    H5Access access;
    MpioAccess();
    ~MpioAccess();
    MpioAccess(const MpioAccess&) = delete;
    MpioAccess& operator=(const MpioAccess&) = delete;
};
