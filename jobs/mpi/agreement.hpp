#pragma once
// Every rank reads the problem file itself. Before any row is sent the ranks
// prove they hold the same problem (sizes, settings, pattern) and run with the
// same options: a rank whose copy differs would size its buffers from other
// numbers, solve other rows, or wait for a message that never comes.

#include "command_line.hpp"
#include "long_run_options.hpp"
#include "problem_file.hpp"

#include <string>

namespace velmora {

// A collective over every rank of the job: each rank's problem digest, sizes,
// settings and options are gathered to every rank and compared with rank 0's.
// Returns "" when all agree; otherwise every rank returns the same one line,
// naming the file and the first difference: "input7.txt: p = 48 on rank 1, 64
// on rank 0", "input7.txt: pattern differs from rank 0's on rank 2",
// "command line: --tries = 3 on rank 1, 1 on rank 0".
std::string disagreement(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo,
                         const std::string& file);

// For files every rank opens collectively (HDF5 through MPI-IO), before the
// first open: each rank's identifier, the input file as it finds it and the
// directory of the result, against rank 0's (device and inode on rank 0's
// host; elsewhere the inode, and the directory's resolved path). Ranks that named other
// files would wait in each other's collectives for ever. A rank that cannot
// find the input where the others can is a difference too. Returns "" when
// all agree; otherwise every rank returns the same one line:
// "command line: identifier 8 on rank 1, 7 on rank 0", "output7.h5: rank 1
// writes into /data/b, rank 0 into /data/a; ...".
std::string file_disagreement(const std::string& id, const std::string& input,
                              const std::string& result);

// The same for the command line, before anything else: each rank's parse
// status (-1 to go on, else the status to exit with) against the others'. An
// MPMD launch can give ranks other arguments, and a rank that left after its
// own usage message would leave the rest waiting in the first collective.
// Returns rank 0's status when it stops; else that of the first rank that
// stops, rank 0 then saying on stderr which rank it is; else -1.
int agreed_parse_status(int status, int my_rank);

}  // namespace velmora
