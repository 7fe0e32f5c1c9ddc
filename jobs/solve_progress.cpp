/*
 * Adds progress reporting on stderr to a solve by wrapping its sweep sink. with_progress stamps
 * the clock and installs two callbacks that share the caller's SolveProgress: one prints throttled
 * sweep lines, the other closes each try. end_solve_progress then reads the same start time for
 * the total, so it must follow with_progress.
 */
#include "solve_progress.hpp"

#include "status_line.hpp"

#include <cstdio>
#include <utility>

namespace velmora {

namespace {

std::string sci(double v)
{
    // Ample room: a double in this format takes at most 12 characters, as in -1.2345e-308, and the
    // terminator.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4e", v);
    return buf;
}

std::string try_label(int k, int tries)
{
    return "try " + std::to_string(k) + "/" + std::to_string(tries);
}

}  // namespace

std::string try_end_text(int k, int tries, int sweeps, double diff, double residual)
{
    return try_label(k, tries) + ": " + std::to_string(sweeps) + " sweeps, diff " + sci(diff) +
           ", residual " + sci(residual);
}

std::string solve_done_text(const RowRecord& out)
{
    std::string line = "done: " + std::to_string(out.tries) + (out.tries == 1 ? " try, " : " tries, ") +
                       std::to_string(out.sweeps) + " sweeps";
    if (out.sweeps_total != out.sweeps)
        line += " (" + std::to_string(out.sweeps_total) + " in all)";
    return line + ", residual " + sci(out.residual) + ", " + status_name(out.status);
}

SweepSink with_progress(SweepSink lines, SolveProgress& pr)
{
    pr.tty = stderr_is_terminal();
    pr.start_s = progress_clock();
    pr.printed_s = pr.start_s;
    SweepSink sink = std::move(lines);
    // The earlier callback moves into this one and runs first, on every sweep; only the status
    // line below is throttled.
    sink.sweep = [&pr, print = std::move(sink.sweep)](int t, double diff) {
        if (print)
            print(t, diff);
        const double now = progress_clock();
        // A try that ends within the interval may show no sweep line, just its closing one.
        if (now - pr.printed_s < (pr.tty ? solve_progress_tty_s : solve_progress_log_s))
            return;
        pr.printed_s = now;
        show_status_line(pr.tty,
                         try_label(pr.k, pr.tries) + ": sweep " + std::to_string(t) + ", diff " +
                             sci(diff) + "; " + format_duration(now - pr.start_s) + " elapsed",
                         false);
    };
    sink.try_end = [&pr](int k, int sweeps, double diff, double residual) {
        show_status_line(pr.tty, try_end_text(k, pr.tries, sweeps, diff, residual), true);
        // The sweep callback is not told which try it belongs to, so the number for the next one
        // is set here.
        pr.k = k + 1;
    };
    return sink;
}

void end_solve_progress(const SolveProgress& pr, const RowRecord& out)
{
    show_status_line(pr.tty,
                     solve_done_text(out) + "; " +
                         format_duration(progress_clock() - pr.start_s) + " elapsed",
                     true);
}

}  // namespace velmora
