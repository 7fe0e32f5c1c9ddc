#include "progress_hook.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The solver's own format strings, matched by content: the only lines captured.
constexpr char sweep_format[] = "t: %3d; diff: %.4e\n";
constexpr char fail_format[] = "fail\n";
constexpr char fail_line[] = "fail";  // what the compiler turns printf("fail\n") into

// Set only while the module's solver lock is held, so one capture at a time.
const SweepSink* active_sink = nullptr;

struct Line {
    bool sweep = false;
    int t = 0;
    double diff = 0;
    int status = 0;  // printf's result
};

// Prints the call unless it is a captured line, whose arguments it takes.
Line take(const char* fmt, std::va_list ap)
{
    Line line;
    if (active_sink != nullptr && std::strcmp(fmt, sweep_format) == 0) {
        line.sweep = true;
        line.t = va_arg(ap, int);
        line.diff = va_arg(ap, double);
    } else if (active_sink == nullptr || std::strcmp(fmt, fail_format) != 0) {
        line.status = std::vprintf(fmt, ap);
    }
    return line;
}

// Called after va_end, so that a throwing sink leaves no va_list open.
int deliver(const Line& line)
{
    if (line.sweep)
        (*active_sink)(line.t, line.diff);
    return line.status;
}

}  // namespace

SweepCapture::SweepCapture(const SweepSink& sink) { active_sink = &sink; }
SweepCapture::~SweepCapture() { active_sink = nullptr; }

extern "C" {

int __real_puts(const char* s);

int __wrap_puts(const char* s)
{
    if (active_sink != nullptr && std::strcmp(s, fail_line) == 0)
        return 1;
    return __real_puts(s);
}

int __wrap_printf(const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    const Line line = take(fmt, ap);
    va_end(ap);
    return deliver(line);
}

// The same call under _FORTIFY_SOURCE.
int __wrap___printf_chk(int, const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    const Line line = take(fmt, ap);
    va_end(ap);
    return deliver(line);
}

}  // extern "C"
