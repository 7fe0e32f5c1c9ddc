/*
 * Writes or erases progress text on stderr as the caller's tty flag directs, and formats
 * durations.
 */
#include "status_line.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace velmora {

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void show_status_line(bool tty, const std::string& line, bool last)
{
    // \033[K clears what a longer earlier line left on the terminal.
    if (tty)
        std::fprintf(stderr, "\r%s\033[K%s", line.c_str(), last ? "\n" : "");
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void clear_status_line(bool tty)
{
    if (tty) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

std::string format_duration(double s)
{
    // NaN and infinity become 0 because llround cannot represent them; 3723.4 rounds to 3723,
    // printed as 1:02:03.
    const long long t = std::isfinite(s) && s > 0 ? std::llround(s) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    return buf;
}

double progress_clock()
{
    using namespace std::chrono;
    // The steady clock's epoch is arbitrary, so only differences between two readings mean
    // anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace velmora
