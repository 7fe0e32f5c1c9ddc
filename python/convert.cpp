#include "convert.hpp"

Settings settings_from(const py::tuple& t)
{
    Settings s;
    s.delta = t[0].cast<double>();
    s.p_prms = {t[1].cast<double>(), t[2].cast<double>(), t[3].cast<double>()};
    s.t_max = t[4].cast<int>();
    s.eps = t[5].cast<double>();
    s.disp = t[6].cast<int>();
    s.damp = t[7].cast<double>();
    s.vnf = t[8].cast<double>();
    return s;
}

py::tuple settings_tuple(const Settings& s)
{
    return py::make_tuple(s.delta, s.p_prms[0], s.p_prms[1], s.p_prms[2], s.t_max, s.eps, s.disp,
                          s.damp, s.vnf);
}

Pattern pattern_from(std::int64_t rows, std::int64_t cols, const Int64Array& indptr,
                     const Int64Array& indices, const RealArray& data)
{
    Pattern pat;
    pattern_from_csc(rows, cols, view(indptr), view(indices), view(data), pat);
    return pat;
}

py::tuple problem_fields(const Problem& pb)
{
    return py::make_tuple(pb.m, pb.n, pb.p, pb.nnz, settings_tuple(pb.s),
                          to_numpy(std::span<const int>(pb.jc)), to_numpy(std::span<const int>(pb.ir)),
                          to_numpy(std::span<const double>(pb.y)));
}
