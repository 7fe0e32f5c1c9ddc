#include "h5_access.hpp"

#include <hdf5.h>
#include <mpi.h>

namespace velmora {

static_assert(sizeof(hid_t) == sizeof(h5_id), "h5_id must hold a hid_t");

MpioAccess::MpioAccess()
{
    access.fapl = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_fapl_mpio(access.fapl, MPI_COMM_WORLD, MPI_INFO_NULL);
    // Collective: every rank's rows go in one MPI-IO operation, which the
    // library can aggregate into large contiguous requests.
    access.dxpl = H5Pcreate(H5P_DATASET_XFER);
    H5Pset_dxpl_mpio(access.dxpl, H5FD_MPIO_COLLECTIVE);
}

MpioAccess::~MpioAccess()
{
    H5Pclose(access.dxpl);
    H5Pclose(access.fapl);
}

std::string sync_mpio_file(h5_id file, h5_id fapl)
{
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file, fapl, &handle) < 0 || !handle)
        return "cannot reach the MPI-IO file";
    const int e = MPI_File_sync(*static_cast<MPI_File*>(handle));
    if (e == MPI_SUCCESS)
        return "";
    char text[MPI_MAX_ERROR_STRING] = {};
    int len = 0;
    MPI_Error_string(e, text, &len);
    return std::string(text, static_cast<std::size_t>(len));
}

}  // namespace velmora
