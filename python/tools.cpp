// Synthetic problems and scoring, as Velmora_Simulate and Velmora_Score do them.

#include "convert.hpp"
#include "module.hpp"

#include "score.hpp"
#include "simulate.hpp"

#include <pybind11/stl.h>

#include <string>

namespace velmora {

namespace {

// (problem fields, truth): the problem and its answer.
py::tuple simulate_problem(const std::string& layout, int m, int n, int p, double density,
                           double rho, double xm, double xv, double delta, const py::tuple& solver,
                           std::uint64_t seed)
{
    SimRequest req;
    // Only the exact string "calibration" selects the calibration layout; every other value, a
    // different capitalisation included, gives recovery.
    req.layout = layout == "calibration" ? Layout::calibration : Layout::recovery;
    req.m = m;
    req.n = n;
    req.p = p;
    req.density = density;
    req.rho = rho;
    req.xm = xm;
    req.xv = xv;
    req.delta = delta;
    // Reads a Python tuple, so it has to run while the GIL is still held, before the release
    // below.
    req.solver = settings_from(solver);
    req.seed = seed;
    Simulation sim;
    {
        // The simulation touches only req and sim, which are plain C++ objects, so other Python
        // threads may run meanwhile. The inner scope ends before the return because building
        // tuples and arrays needs the GIL again; sim is declared outside it to outlive the
        // release.
        py::gil_scoped_release release;
        sim = simulate(req);
    }
    return py::make_tuple(problem_fields(sim.pb),
                          to_numpy(std::span<const std::complex<double>>(sim.truth)));
}

// (errors, conjugated, (rows, median, mean, below, conjugated, non_finite)) over rows of length n.
py::tuple score(const ComplexArray& truth, const ComplexArray& est, std::size_t n, double threshold)
{
    const std::vector<RowScore> rows = score_rows(view(truth), view(est), n);
    std::vector<double> errors;
    // A std::vector<bool> may pack its bits and offers no contiguous span, so this one reaches
    // Python as a list through pybind11/stl.h, while errors goes through to_numpy.
    std::vector<bool> conj;
    for (const RowScore& r : rows) {
        errors.push_back(r.error);
        conj.push_back(r.conjugated);
    }
    // The threshold enters only this summary; the per-row errors and flags do not depend on it.
    const ScoreSummary s = summarize(rows, threshold);
    return py::make_tuple(to_numpy(std::span<const double>(errors)), conj,
                          py::make_tuple(s.rows, s.median, s.mean, s.below, s.conjugated, s.non_finite));
}

}  // namespace

void add_tools(py::module_& m)
{
    // No argument has a default here, so callers must pass all of them. The seed is unsigned, so
    // pybind11 raises TypeError for a negative one.
    m.def("simulate", &simulate_problem, py::arg("layout"), py::arg("m"), py::arg("n"),
          py::arg("p"), py::arg("density"), py::arg("rho"), py::arg("xm"), py::arg("xv"),
          py::arg("delta"), py::arg("solver"), py::arg("seed"));
    m.def("score", &score, py::arg("truth"), py::arg("estimate"), py::arg("n"), py::arg("threshold"));

    // The simulator's defaults, which velmora.simulate and recover's keywords share.
    m.attr("default_recovery_n") = default_recovery_n;
    // Each attribute is a Python object made from the C++ constant when this function runs;
    // rebinding it later in Python leaves the constant unchanged.
    m.attr("default_measurement_ratio") = default_measurement_ratio;
    m.attr("default_calibration_rows") = default_calibration_rows;
    m.attr("default_calibration_n") = default_calibration_n;
    m.attr("default_density") = default_density;
    m.attr("default_rho") = default_rho;
    m.attr("default_energy_times_n") = default_energy_times_n;
    m.attr("default_relative_delta") = default_relative_delta;
    m.attr("default_t_max") = default_t_max;
    m.attr("default_eps") = default_eps;
    m.attr("default_disp") = default_disp;
    m.attr("default_damp") = default_damp;
    m.attr("default_vnf") = default_vnf;
}

}  // namespace velmora
