/*
 * Supplies the solver's stdout lines as sink callbacks; with disp at 0 the failure line remains.
 */
#include "sweep_lines.hpp"

#include <cstdio>

namespace velmora {

void print_sweep_line(int t, double diff) { std::printf("t: %3d; diff: %.4e\n", t, diff); }

SweepSink sweep_lines(int disp)
{
    SweepSink sink;
    if (disp != 0)
        sink.sweep = print_sweep_line;
    sink.fail = [] { std::printf("fail\n"); };
    return sink;
}

}  // namespace velmora
