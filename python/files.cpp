// The problem and result files, read and written by the programs' own code.

#include "convert.hpp"
#include "module.hpp"

#include "problem_file.hpp"
#include "problem_writer.hpp"
#include "score.hpp"

#include <pybind11/stl.h>

#include <stdexcept>
#include <string>

namespace {

Layout layout_from(const std::string& name)
{
    return name == "calibration" ? Layout::calibration : Layout::recovery;
}

// (problem fields, warning) of a whole problem file.
py::tuple read_problem_file(const std::string& path, const std::string& layout)
{
    Problem pb;
    {
        py::gil_scoped_release release;
        read_problem(path, layout_from(layout), true, 0.0, pb);
    }
    return py::make_tuple(problem_fields(pb), pb.warning);
}

void write_problem_fields(const std::string& path, const std::string& layout, int m, int n, int p,
                          const py::tuple& settings, std::int64_t rows, const Int64Array& indptr,
                          const Int64Array& indices, const RealArray& data, const RealArray& y)
{
    Problem pb;
    Pattern pat = pattern_from(rows, n, indptr, indices, data);
    pb.m = m;
    pb.n = n;
    pb.p = p;
    pb.nnz = static_cast<int>(pat.ir.size());
    pb.s = settings_from(settings);
    // No file the programs would refuse.
    if (const std::string fault = settings_fault(pb.s); !fault.empty())
        throw std::invalid_argument(fault);
    pb.jc = std::move(pat.jc);
    pb.ir = std::move(pat.ir);
    pb.y.assign(y.data(), y.data() + y.size());
    py::gil_scoped_release release;
    write_problem_file(path, layout_from(layout), pb);
}

py::array_t<std::complex<double>> read_result(const std::string& path)
{
    std::vector<std::complex<double>> z;
    {
        py::gil_scoped_release release;
        z = read_complex_file(path);
    }
    return to_numpy(std::span<const std::complex<double>>(z));
}

}  // namespace

void add_files(py::module_& m)
{
    m.def("read_problem", &read_problem_file, py::arg("path"), py::arg("layout"));
    m.def("write_problem", &write_problem_fields, py::arg("path"), py::arg("layout"), py::arg("m"),
          py::arg("n"), py::arg("p"), py::arg("settings"), py::arg("rows"), py::arg("indptr"),
          py::arg("indices"), py::arg("data"), py::arg("y"));
    m.def("read_result", &read_result, py::arg("path"));
}
