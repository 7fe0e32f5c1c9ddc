#pragma once
// Velmora_Recovery --progress: how the solve goes, on stderr. While a try
// sweeps, "try 1/4: sweep 350, diff 3.2145e-06; 0:00:03 elapsed", at most every
// solve_progress_tty_s on a terminal (rewritten in place) and every
// progress_interval_s elsewhere (one line each); after each try one line
// "try 1/4: 720 sweeps, diff 9.8900e-09, residual 4.7012e-04"; at the end
// "done: 1 try, 720 sweeps, residual 4.7012e-04, converged; 0:00:01 elapsed".
// stdout keeps only the solver's own lines.

#include "report_file.hpp"
#include "sweep_sink.hpp"

#include <string>

namespace velmora {

// Seconds between rewrites of the line on a terminal: the eye sees it move,
// and a sweep of a few microseconds is not held up by printing.
inline constexpr double solve_progress_tty_s = 0.1;
// Seconds between lines elsewhere: a log of a long solve stays short.
inline constexpr double solve_progress_log_s = 5;

struct SolveProgress {
    bool tty = false;
    int tries = 1;          // --tries: the k of "try k/K"
    int k = 1;              // the try sweeping now
    double start_s = 0;
    double printed_s = 0;
};

// "try 1/4: 720 sweeps, diff 9.8900e-09, residual 4.7012e-04".
std::string try_end_text(int k, int tries, int sweeps, double diff, double residual);
// "done: 2 tries, 640 sweeps (1360 in all), residual 4.7012e-04, converged".
std::string solve_done_text(const RowRecord& out);

// lines with the progress added to what it already tells (the solver's lines
// on stdout); pr must outlive the solve.
SweepSink with_progress(SweepSink lines, SolveProgress& pr);

// The last line, after the result is written.
void end_solve_progress(const SolveProgress& pr, const RowRecord& out);

}  // namespace velmora
