/*
 * Converts settings, patterns and problems between Python objects and the library's types.
 * Settings pass both ways through an array of doubles indexed like setting_rules, whose kind picks
 * the Python type at each position.
 */
#include "convert.hpp"

namespace velmora {

SolverSettings settings_from(const py::tuple& t)
{
    std::array<double, setting_count> v{};
    // An integer setting is cast as int first, so pybind11 refuses a Python float such as 2.5
    // instead of its fraction being lost.
    for (std::size_t k = 0; k < v.size(); ++k)
        v[k] = setting_rules[k].kind == SettingKind::integer ? t[k].cast<int>() : t[k].cast<double>();
    return settings_from_values(v);
}

py::tuple settings_tuple(const SolverSettings& s)
{
    const auto v = setting_values(s);
    py::tuple t(v.size());
    for (std::size_t k = 0; k < v.size(); ++k)
        t[k] = setting_rules[k].kind == SettingKind::integer
                   ? py::object(py::int_(static_cast<int>(v[k])))
                   : py::object(py::float_(v[k]));
    return t;
}

Pattern pattern_from(std::int64_t rows, std::int64_t cols, const Int64Array& indptr,
                     const Int64Array& indices, const RealArray& data)
{
    Pattern pat;
    // The views borrow the arrays' memory, which the caller's references keep alive during this
    // call.
    pattern_from_csc(rows, cols, view(indptr), view(indices), view(data), pat);
    return pat;
}

py::tuple problem_fields(const Problem& pb)
{
    return py::make_tuple(pb.m, pb.n, pb.p, pb.nnz, settings_tuple(pb.s),
                          to_numpy(std::span<const int>(pb.jc)), to_numpy(std::span<const int>(pb.ir)),
                          to_numpy(std::span<const double>(pb.y)));
}

}  // namespace velmora
