#pragma once
// The figures the benchmark programs share: a process's CPU time and a median.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace velmora {

// CPU seconds of this process: core-seconds, whatever else the machine runs.
inline double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The median of the values that are not NaN; NaN when none is.
inline double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double a) { return std::isnan(a); }), v.end());
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

}  // namespace velmora
