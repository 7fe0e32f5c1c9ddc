// The problem and result files, read and written by the programs' own code:
// read in the format their contents show (the HDF5 signature, or an .h5 name;
// MATLAB's header), written in the format their name asks for (.h5 or .hdf5:
// HDF5, .mat: MATLAB v7.3, else text).

#include "convert.hpp"
#include "module.hpp"

#include "h5_file.hpp"
#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "mat_problem_file.hpp"
#include "problem_file.hpp"
#include "problem_writer.hpp"
#include "result_file.hpp"
#include "score.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

bool has_mat_name(const std::string& path)
{
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".mat") == 0;
}

Layout layout_from(const std::string& name)
{
    return name == "calibration" ? Layout::calibration : Layout::recovery;
}

const char* layout_name(Layout layout)
{
    return layout == Layout::calibration ? "calibration" : "recovery";
}

// (problem fields, warning) of a whole text problem file in the layout given.
py::tuple read_problem_file(const std::string& path, const std::string& layout)
{
    Problem pb;
    {
        py::gil_scoped_release release;
        read_problem(path, layout_from(layout), true, 0.0, pb);
    }
    return py::make_tuple(problem_fields(pb), pb.warning);
}

// (layout, problem fields, warning) of an HDF5 problem file; a layout given
// must be the one its attribute names.
py::tuple read_h5_problem_file(const std::string& path, const std::optional<std::string>& layout)
{
    Problem pb;
    Layout lay = Layout::recovery;
    {
        py::gil_scoped_release release;
        const auto no_extra = [](const Problem&) { return 0.0; };
        if (is_mat_file(path)) {
            lay = layout ? layout_from(*layout) : read_mat_layout(path);
            read_mat_problem(path, lay, no_extra, pb);
        } else {
            lay = layout ? layout_from(*layout) : read_h5_layout(path);
            read_h5_problem(path, lay, no_extra, pb);
        }
    }
    return py::make_tuple(layout_name(lay), problem_fields(pb), pb.warning);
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
    if (has_mat_name(path))
        write_mat_problem_file(path, layout_from(layout), pb);
    else if (has_h5_name(path))
        write_h5_problem_file(path, layout_from(layout), pb);
    else
        write_problem_file(path, layout_from(layout), pb);
}

// (entries, row length): the row length is that of an HDF5 matrix, 0 for a
// vector or a text file, which records none.
py::tuple read_result(const std::string& path)
{
    std::vector<std::complex<double>> z;
    std::size_t matrix_n = 0;
    {
        py::gil_scoped_release release;
        z = read_result_entries(path, matrix_n);
    }
    return py::make_tuple(to_numpy(std::span<const std::complex<double>>(z)), matrix_n);
}

// x as one vector, or as a matrix of rows rows of n entries (rows * n of them).
void write_result(const std::string& path, const ComplexArray& x, bool matrix, std::uint64_t rows,
                  std::uint64_t n)
{
    const std::span<const std::complex<double>> v = view(x);
    py::gil_scoped_release release;
    if (has_h5_name(path) || has_mat_name(path))
        write_h5_result_file(path,
                             matrix ? ResultShape{true, rows, n, has_mat_name(path)}
                                    : ResultShape{false, 1, v.size(), has_mat_name(path)},
                             v);
    else
        write_result_file(path, v);
}

}  // namespace

void add_files(py::module_& m)
{
    m.def("is_h5_file", &is_h5_file, py::arg("path"));
    m.def("read_problem", &read_problem_file, py::arg("path"), py::arg("layout"));
    m.def("read_h5_problem", &read_h5_problem_file, py::arg("path"), py::arg("layout"));
    m.def("write_problem", &write_problem_fields, py::arg("path"), py::arg("layout"), py::arg("m"),
          py::arg("n"), py::arg("p"), py::arg("settings"), py::arg("rows"), py::arg("indptr"),
          py::arg("indices"), py::arg("data"), py::arg("y"));
    m.def("read_result", &read_result, py::arg("path"));
    m.def("write_result", &write_result, py::arg("path"), py::arg("x"), py::arg("matrix"),
          py::arg("rows"), py::arg("n"));
}

}  // namespace velmora
