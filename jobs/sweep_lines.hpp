#pragma once
// The lines the programs print on stdout for a solve.

#include "sweep_sink.hpp"

namespace velmora {

// "t: %3d; diff: %.4e".
void print_sweep_line(int t, double diff);

// The line after every sweep when disp is non-zero, and "fail" after a solve
// whose last mean change is NaN.
SweepSink sweep_lines(int disp);

}  // namespace velmora
