#pragma once
// Long calibrations: the jobs run under any of the long-run options, on every
// format. Without any of them the job runs the contiguous blocks exactly as
// before. MPI stays out of this header.

#include "common.hpp"

#include "long_run_options.hpp"
#include "master_finish.hpp"

namespace velmora {

// The job with some of the long-run options, for m >= 1, on every rank
// (collective): the master's side on root_process, a worker's on every other
// rank. Returns an exit status. The row source is the text files' (the master
// holds y and the starting matrix) when local is null; with local (HDF5) each
// rank reads and keeps the rows it solves from local->start's stream and all
// write the result together, and pb.y is not used.
struct LocalRows;
int run_long(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo, int my_rank,
             int processes, LocalRows* local = nullptr);

}  // namespace velmora
