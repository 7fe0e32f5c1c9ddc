#pragma once
// Ending the whole job from any rank.

#include <cstdint>
#include <mpi.h>
#include <string>

namespace velmora {

// Prints message on stderr and ends every rank with this status. Whichever rank
// finds a fault calls it, so no rank is left waiting for a message that will
// never come.
[[noreturn]] void abort_job(const std::string& message, int status);

// A collective: whether any rank found a fault (a non-empty line). The lowest
// such rank prints its line, so the job says one line, not one per rank, and
// every rank can then end normally, without an abort.
bool any_rank_failed(const std::string& fault, int my_rank);

// Receives the next message from source under tag into buf, which holds count
// elements of type (an MPI_Datatype). The message is sized with MPI_Probe before
// buf is written: one of any other size ends the job naming file and what, so no
// sender can overrun a buffer, whatever it read.
void receive_exactly(void* buf, int count, MPI_Datatype type, int source, int tag,
                     const char* what, const std::string& file);

// The probed message st (its source and tag), received into buf when it holds
// exactly want values of type. Returns its count; when that is not want
// (MPI_UNDEFINED when not whole values) nothing is received.
int receive_probed(const MPI_Status& st, MPI_Datatype type, void* buf, int want);

// The master's seed on every rank (collective), so that without --seed too
// every rank replays the master's random stream.
std::uint32_t agreed_seed(int my_rank);

}  // namespace velmora
