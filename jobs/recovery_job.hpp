#pragma once
// Velmora_Recovery's job: the problem read in opt's format, its one row solved
// through the row engine (with --progress, the progress lines of
// solve_progress.hpp on stderr), the result and report written as one set, and
// the warnings on the fit. Returns the program's exit status; every fault has
// had its one line on stderr.

#include "command_line.hpp"

namespace velmora {

int run_recovery_job(const RunOptions& opt, bool progress);

}  // namespace velmora
