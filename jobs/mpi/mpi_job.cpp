/*
 * Lets a rank stop the whole job, checks a message's size before receiving it, and settles a seed
 * or a fault between ranks. receive_exactly probes, leaves the receive to receive_probed and
 * aborts on a wrong count. agreed_seed and any_rank_failed are collectives, so every rank must
 * reach them in the same order.
 */
#include "mpi_job.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mpi.h>
#include <string>

#include "command_line.hpp"
#include "random.hpp"

namespace velmora {

void abort_job(const std::string& message, int status)
{
    // MPI_Abort may end the process with buffered output unwritten, so stdout is flushed first.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, status);
    std::_Exit(status);  // MPI_Abort does not return; this only satisfies [[noreturn]]
}

int receive_probed(const MPI_Status& st, MPI_Datatype type, void* buf, int want)
{
    int got = 0;
    MPI_Get_count(&st, type, &got);
    // On a mismatch the message stays queued and buf is untouched.
    if (got == want)
        MPI_Recv(buf, want, type, st.MPI_SOURCE, st.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return got;
}

void receive_exactly(void* buf, int count, MPI_Datatype type, int source, int tag,
                     const char* what, const std::string& file)
{
    MPI_Status st;
    MPI_Probe(source, tag, MPI_COMM_WORLD, &st);
    const int got = receive_probed(st, type, buf, count);
    if (got != count)
        abort_job(file + ": rank " + std::to_string(st.MPI_SOURCE) + " sent " +
                      (got == MPI_UNDEFINED ? std::string("a message") : std::to_string(got)) +
                      " values of " + what + " where " + std::to_string(count) +
                      " were due; do all ranks read the same file?",
                  exit_input);
}

std::uint32_t agreed_seed(int my_rank)
{
    std::uint32_t seed = my_rank == 0 ? current_time() : 0;
    MPI_Bcast(&seed, 1, MPI_UINT32_T, 0, MPI_COMM_WORLD);
    return seed;
}

bool any_rank_failed(const std::string& fault, int my_rank)
{
    // A rank without a fault offers INT_MAX, so faults on ranks 2 and 5 give 2, and only rank 2
    // prints.
    int first = fault.empty() ? INT_MAX : my_rank;
    MPI_Allreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == INT_MAX)
        return false;
    if (first == my_rank) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", fault.c_str());
        std::fflush(stderr);
    }
    return true;
}

}  // namespace velmora
