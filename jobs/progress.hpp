#pragma once
// The master's progress line on stderr: rows done out of m, rows failed and
// misfit so far, elapsed time and an estimate of the time left, at most once
// per progress_interval_s. On a terminal the line is rewritten in place;
// otherwise (a pipe, a log file) each interval adds one line. The job always
// ends with one line "done: <m>/<m> rows, ...".

#include "status_line.hpp"

#include <string>

namespace velmora {

// Seconds between lines: often enough to see a job move, rarely enough that a
// log of a day-long job stays readable.
inline constexpr double progress_interval_s = 5;

struct ProgressCounts {
    int m = 0;
    int done = 0;           // rows finished, those read from a checkpoint included
    int done_at_start = 0;  // of which read from a checkpoint
    int failed = 0;
    int misfit = 0;
};


// "rows 37/112 done, 1 failed, 2 misfit; 0:12:03 elapsed, about 0:20:00 left".
// The estimate takes the rate of this run's rows only; before the first it
// reads "time left unknown".
std::string progress_text(const ProgressCounts& c, double elapsed_s);

// "done: 112/112 rows, 1 failed, 2 misfit; 0:32:05 elapsed".
std::string final_progress_text(const ProgressCounts& c, double elapsed_s);

struct Progress {
    bool on = false;
    bool tty = false;      // stderr is a terminal: rewrite one line
    double start_s = 0;    // steady clock at the start of the job
    double printed_s = 0;  // when the last line went out
};


// Empties a line rewritten in place on a terminal, so that other messages start
// on a line of their own.
void clear_progress(const Progress& pr);

void start_progress(Progress& pr, bool on);
// Prints a line when the interval has passed since the last one.
void tick_progress(Progress& pr, const ProgressCounts& c);
void end_progress(Progress& pr, const ProgressCounts& c);

}  // namespace velmora
