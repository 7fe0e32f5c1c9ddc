#pragma once
// The calibration on the text files: every rank reads the header, settings and
// pattern, only the master y. In the contiguous blocks the master draws the
// whole starting matrix, sends each worker its block's starting rows and
// magnitudes, solves its own block and gathers the solved blocks; under the
// long-run options the schedules of long_run.hpp hand the rows out. A fault in
// the file, found by any rank, ends every rank with exit_input after one line
// from the first of them.

#include "common.hpp"
#include "long_run_options.hpp"

namespace velmora {

// Collective. pb: the problem as this rank read it (for the caller's messages).
int run_text_job(const RunOptions& opt, const LongRunOptions& lo, int my_rank, int processes,
                 Problem& pb);

}  // namespace velmora
