#include "mpi_job.hpp"

#include <cstdio>
#include <cstdlib>
#include <mpi.h>

void abort_job(const std::string& message, int status)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, status);
    std::_Exit(status);  // MPI_Abort does not return; this only satisfies [[noreturn]]
}
