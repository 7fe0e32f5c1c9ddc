#pragma once
// The shared utilities: the random source, the problem and result files, and
// the command line.

#include "command_line.hpp"
#include "problem_digest.hpp"
#include "fit_warning.hpp"
#include "output_files.hpp"
#include "problem_file.hpp"
#include "random.hpp"
#include "report_file.hpp"
#include "result_file.hpp"
#include "signals.hpp"
#include "text_input.hpp"
