#pragma once
// The solver in one include: the sweep, its two update rules, the row driver
// and the sinks that report on a solve. It reads no file and prints nothing;
// velmora_package.hpp adds the files, the solver's printed lines and the row
// engine. Link Velmora::solver (CMake) or `pkg-config --static --libs velmora`;
// compile as C++20.

#include "bessel_ratio.hpp"
#include "cgamp.hpp"
#include "cgb.hpp"
#include "cpr.hpp"
#include "modulus.hpp"
#include "pattern_view.hpp"
#include "solve_row.hpp"
#include "solver_settings.hpp"
#include "sweep_sink.hpp"
