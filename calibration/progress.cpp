/*
 * Formats the job's progress and prints it on stderr, from counts that the caller keeps.
 * start_progress must run first, as it sets the start time and finds out whether stderr is a
 * terminal. There one line is rewritten in place; elsewhere each report is a line of its own.
 */
#include "progress.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

std::string format_duration(double s)
{
    // Negative, infinite and NaN times become 0:00:00; 3725.4 s rounds to 3725 and prints as
    // 1:02:05.
    const long long t = std::isfinite(s) && s > 0 ? std::llround(s) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    return buf;
}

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
    // Restored rows took no time in this run and are left out of the rate. With 10 rows restored,
    // 30 of 50 done and 60 s elapsed, 20 rows took 3 s each, so the 20 left need about 0:01:00.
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

double progress_clock()
{
    using namespace std::chrono;
    // A steady clock is not moved by changes of the system time; its zero is arbitrary, so only
    // differences mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

void show(const Progress& pr, const std::string& line, bool last)
{
    // \033[K clears what a longer earlier line left on the terminal.
    if (pr.tty)
        std::fprintf(stderr, "\r%s\033[K%s", line.c_str(), last ? "\n" : "");
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

void start_progress(Progress& pr, bool on)
{
    pr.on = on;
    pr.tty = isatty(STDERR_FILENO) == 1;
    pr.start_s = progress_clock();
    // Counting the start as a print holds the first line back by one full interval.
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
    show(pr, progress_text(c, now - pr.start_s), false);
}

void clear_progress(const Progress& pr)
{
    if (pr.on && pr.tty) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void end_progress(Progress& pr, const ProgressCounts& c)
{
    if (pr.on)
        show(pr, final_progress_text(c, progress_clock() - pr.start_s), true);
}
