#pragma once
// Velmora's library interface in one include: the solver (the sweep, its two
// update rules, the row driver, the sinks that report on a solve) and the
// shared utilities it builds on (the random source, the problem, result and
// report files, and the conversions between those files and the solver). Link
// Velmora::solver (CMake) or `pkg-config --static --libs velmora`; compile as C++20.

#include "bessel_ratio.hpp"
#include "cgamp.hpp"
#include "cgb.hpp"
#include "cpr.hpp"
#include "modulus.hpp"
#include "pattern_view.hpp"
#include "solve_row.hpp"
#include "solver_settings.hpp"
#include "sweep_lines.hpp"
#include "sweep_sink.hpp"

#include "problem_digest.hpp"
#include "problem_file.hpp"
#include "random.hpp"
#include "report_file.hpp"
#include "result_file.hpp"
#include "text_input.hpp"

#include "file_bridge.hpp"
