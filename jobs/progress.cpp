/*
 * Builds the text of a job's progress lines and decides when one goes to stderr. start_progress
 * has to run first: it stores the switch, the terminal flag and the clock readings in Progress,
 * and the later calls work from those. The counts are passed in afresh with each line, so nothing
 * is tallied here.
 */
#include "progress.hpp"

#include "status_line.hpp"

#include <cstdio>

namespace velmora {

namespace {

std::string counts_text(const ProgressCounts& c)
{
    return std::to_string(c.failed) + " failed, " + std::to_string(c.misfit) + " misfit";
}

}  // namespace

std::string progress_text(const ProgressCounts& c, double elapsed_s)
{
    std::string line = "rows " + std::to_string(c.done) + "/" + std::to_string(c.m) + " done, " +
                       counts_text(c) + "; " + format_duration(elapsed_s) + " elapsed, ";
    // Rows read from a checkpoint cost this run no time and would flatter the rate. With m = 112,
    // done = 37, done_at_start = 7 and 300 s elapsed, 30 rows took 10 s each, so the 75 remaining
    // need about 750 s.
    const int solved = c.done - c.done_at_start;
    if (solved <= 0)
        return line + "time left unknown";
    return line + "about " + format_duration(elapsed_s / solved * (c.m - c.done)) + " left";
}

std::string final_progress_text(const ProgressCounts& c, double elapsed_s)
{
    return "done: " + std::to_string(c.done) + "/" + std::to_string(c.m) + " rows, " +
           counts_text(c) + "; " + format_duration(elapsed_s) + " elapsed";
}

void start_progress(Progress& pr, bool on)
{
    pr.on = on;
    pr.tty = stderr_is_terminal();
    pr.start_s = progress_clock();
    pr.printed_s = pr.start_s;
}

void tick_progress(Progress& pr, const ProgressCounts& c)
{
    if (!pr.on)
        return;
    const double now = progress_clock();
    if (now - pr.printed_s < progress_interval_s)
        return;
    pr.printed_s = now;
    show_status_line(pr.tty, progress_text(c, now - pr.start_s), false);
}

void clear_progress(const Progress& pr)
{
    if (pr.on)
        clear_status_line(pr.tty);
}

void end_progress(Progress& pr, const ProgressCounts& c)
{
    if (pr.on)
        show_status_line(pr.tty, final_progress_text(c, progress_clock() - pr.start_s), true);
}

}  // namespace velmora
