#pragma once
// Conversions between the module's Python arguments and the library's types.
// The Python layer (velmora/__init__.py) has already checked kinds and shapes
// and made every array contiguous; these only copy.

#include "pattern.hpp"
#include "problem_file.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <span>

namespace velmora {

namespace py = pybind11;

using Int64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using RealArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using ComplexArray = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

// The nine settings in file order: delta, rho, xm, xv, t_max, eps, disp, damp, vnf.
SolverSettings settings_from(const py::tuple& t);
py::tuple settings_tuple(const SolverSettings& s);

// (m, n, p, nnz, settings, jc, ir, y) of a problem.
py::tuple problem_fields(const Problem& pb);

// A compressed-column 0/1 matrix, checked (see pattern_from_csc).
Pattern pattern_from(std::int64_t rows, std::int64_t cols, const Int64Array& indptr,
                     const Int64Array& indices, const RealArray& data);

template <class T>
std::span<const T> view(const py::array_t<T, py::array::c_style | py::array::forcecast>& a)
{
    return {a.data(), static_cast<std::size_t>(a.size())};
}

template <class T>
py::array_t<T> to_numpy(std::span<const T> v)
{
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

}  // namespace velmora
