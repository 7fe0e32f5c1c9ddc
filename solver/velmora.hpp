#pragma once
// Velmora's library interface in one include: the solver (the sweep, its two
// update rules, the row driver) and the shared utilities it builds on (the
// random source, the problem, result and report files). Link Velmora::solver
// (CMake) or `pkg-config --static --libs velmora`; compile as C++20.

#include "bessel_ratio.hpp"
#include "cgamp.hpp"
#include "cgb.hpp"
#include "cpr.hpp"
#include "modulus.hpp"
#include "solve_row.hpp"

#include "problem_digest.hpp"
#include "problem_file.hpp"
#include "random.hpp"
#include "report_file.hpp"
#include "result_file.hpp"
#include "text_input.hpp"
