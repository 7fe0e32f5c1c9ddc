#pragma once
// The calibration on HDF5 files (--format h5): every rank opens input<id>.h5
// through MPI-IO and reads the sizes, settings and pattern, and only its own
// rows of y (a hyperslab). In the contiguous blocks each rank draws its own
// starting rows by replaying the master's random stream up to them, solves
// them, and writes them into output<id>.h5 collectively, so the master holds
// only its own block, the records and the pattern. Under --schedule dynamic,
// --progress or --checkpoint each rank reads the rows it takes as it takes
// them and keeps them once solved (the master only records the others'), and
// all write their rows into output<id>.h5 together at the end.
//
// Every fault found while reading or writing is agreed on by all ranks before
// the next collective step: the first rank that found one prints its line, and
// every rank returns exit_input, with no result written.

#include "command_line.hpp"
#include "long_run_options.hpp"

namespace velmora {

int run_h5_job(const RunOptions& opt, const LongRunOptions& lo, int my_rank, int processes);

}  // namespace velmora
