// recover and calibrate: the two programs' solves, run in the calling process.

#include "convert.hpp"
#include "module.hpp"

#include "file_bridge.hpp"
#include "random.hpp"
#include "solve_row.hpp"
#include "sweep_lines.hpp"

#include <pybind11/stl.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using cplx = std::complex<double>;

// How often a solve without a progress callable looks for Ctrl-C: soon enough
// to feel immediate, seldom enough that waiting for the GIL (up to a switch
// interval while another thread runs Python) costs the solve nothing.
constexpr auto signal_check_interval = std::chrono::milliseconds(200);

struct Solve {
    Pattern pat;
    std::vector<double> y;  // problems x pat.m magnitudes, problem after problem
    int problems = 1;
    SolverSettings s;
    RowOptions ro;
    std::optional<std::uint32_t> seed;
};

// What the programs do: the starting estimate of every problem drawn in one go
// from the source seeded with seed, else the calendar's seconds, then the
// problems solved in order, problem k as row k of a calibration, each seeded
// as the program seeds it. A source of its own, fresh as a program's at
// start-up, makes every call start where a program run starts and lets calls
// from several threads, or from a progress callable, run at once.
void run(const Solve& sv, const SweepSink& sink, std::vector<cplx>& x, std::vector<RowOutcome>& out,
         int& row)
{
    const auto n = static_cast<std::size_t>(sv.pat.n), p = static_cast<std::size_t>(sv.pat.m);
    const PatternView F{sv.pat.n, sv.pat.m, sv.pat.jc, sv.pat.ir};
    const auto clock = [&sv] { return sv.seed ? *sv.seed : calendar_seconds(); };
    RandomSource rng;
    rng.state = clock();
    draw_start(sv.pat.n, rng, x);
    for (row = 0; row < sv.problems; ++row) {
        const auto k = static_cast<std::size_t>(row);
        solve_row(F, std::span<const double>(sv.y).subspan(p * k, p), sv.s, sv.ro, row, rng,
                  clock(), sink, std::span<cplx>(x).subspan(n * k, n), out[k]);
    }
}

py::tuple record_tuple(const RowOutcome& o)
{
    const RowRecord r = row_record(o);
    return py::make_tuple(r.residual, r.sweeps, r.tries, r.diff, status_name(r.status),
                          r.sweeps_total);
}

// progress: None, or called as progress(sweep, diff), with the row first when
// per_row. Returns (x, records), x holding problems x n entries.
py::tuple solve(std::int64_t rows, std::int64_t cols, const Int64Array& indptr,
                const Int64Array& indices, const RealArray& data, const RealArray& y, int problems,
                const py::tuple& settings, bool normalize, int tries, double residual_tol,
                bool accelerate, double eps_rel, bool mean_removal,
                std::optional<std::uint32_t> seed, const py::object& progress, bool per_row)
{
    Solve sv;
    sv.pat = pattern_from(rows, cols, indptr, indices, data);
    sv.y.assign(y.data(), y.data() + y.size());
    sv.problems = problems;
    sv.s = solver_settings(settings_from(settings));
    sv.ro = RowOptions{normalize, tries, residual_tol, accelerate, eps_rel, mean_removal};
    sv.seed = seed;
    const bool report = !progress.is_none();
    const bool print = sv.s.disp != 0;

    std::vector<cplx> x(static_cast<std::size_t>(problems) * static_cast<std::size_t>(sv.pat.n));
    std::vector<RowOutcome> out(static_cast<std::size_t>(problems));
    int row = 0;
    auto next_check = std::chrono::steady_clock::now() + signal_check_interval;
    // Every sweep reaches the sink, which also lets Ctrl-C end a long solve;
    // disp decides whether the line is shown. "fail" is not printed: the status
    // says it.
    SweepSink sink;
    sink.sweep = [&](int t, double diff) {
        if (print)
            print_sweep_line(t, diff);
        const auto now = std::chrono::steady_clock::now();
        if (!report && now < next_check)
            return;
        next_check = now + signal_check_interval;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        if (!report)
            return;
        if (per_row)
            progress(row, t, diff);
        else
            progress(t, diff);
    };
    {
        py::gil_scoped_release release;
        run(sv, sink, x, out, row);
        std::fflush(stdout);
    }
    py::list records;
    for (const RowOutcome& o : out)
        records.append(record_tuple(o));
    return py::make_tuple(to_numpy(std::span<const cplx>(x)), records);
}

}  // namespace

void add_solve(py::module_& m)
{
    m.def("solve", &solve, py::arg("rows"), py::arg("cols"), py::arg("indptr"), py::arg("indices"),
          py::arg("data"), py::arg("y"), py::arg("problems"), py::arg("settings"),
          py::arg("normalize"), py::arg("tries"), py::arg("residual_tol"), py::arg("accelerate"),
          py::arg("eps_rel"), py::arg("mean_removal"), py::arg("seed"),
          py::arg("progress"), py::arg("per_row"));
}
