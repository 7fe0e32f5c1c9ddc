#pragma once
// The parts of the compiled module _velmora, one per source file. The Python
// package velmora wraps them: it checks the arguments and builds the arrays and
// dicts users see.

#include <pybind11/pybind11.h>

namespace velmora {

void add_solve(pybind11::module_& m);
void add_files(pybind11::module_& m);
void add_tools(pybind11::module_& m);

}  // namespace velmora
