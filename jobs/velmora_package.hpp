#pragma once
// Everything the installed package carries in one include: the solver
// (velmora.hpp), the random source, the problem, result and report files, the
// conversions between those files and the solver, the solver's lines on stdout
// and the row engine. Link Velmora::jobs (CMake) or
// `pkg-config --static --libs velmora`; compile as C++20.

#include "velmora.hpp"

#include "problem_digest.hpp"
#include "problem_file.hpp"
#include "random.hpp"
#include "report_file.hpp"
#include "result_file.hpp"
#include "text_input.hpp"

#include "file_bridge.hpp"
#include "row_engine.hpp"
#include "sweep_lines.hpp"
#include "work_memory.hpp"
