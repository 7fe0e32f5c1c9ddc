// recover and calibrate: the two programs' solves, run in the calling process.

#include "convert.hpp"
#include "module.hpp"
#include "progress_hook.hpp"

#include "random.hpp"
#include "report_file.hpp"
#include "solve_row.hpp"

#include <pybind11/stl.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using cplx = std::complex<double>;

// The solver reads its seed from the process-wide clock and draws its visiting
// orders from the process-wide source, so solves from several Python threads
// take turns. Taken with the GIL released: a progress call needs the GIL while
// the lock is held.
std::mutex solver_lock;
// A progress callable that starts a solve would wait for itself.
thread_local bool solving = false;

// How often a solve without a progress callable looks for Ctrl-C: soon enough
// to feel immediate, seldom enough that waiting for the GIL (up to a switch
// interval while another thread runs Python) costs the solve nothing.
constexpr auto signal_check_interval = std::chrono::milliseconds(200);

struct Solve {
    Pattern pat;
    std::vector<double> y;  // problems x pat.m magnitudes, problem after problem
    int problems = 1;
    Settings s;
    RowOptions ro;
    std::optional<std::uint32_t> seed;
};

// What the programs do: the starting estimate of every problem drawn in one go
// from the source seeded with the clock (frozen at seed when given), then the
// problems solved in order, problem k as row k of a calibration. A fresh source
// stands for the program's process-wide one at start-up, so every call starts
// where a program run starts.
void run(const Solve& sv, const SweepSink& sink, std::vector<cplx>& x, std::vector<RowRecord>& rec,
         int& row)
{
    const int n = sv.pat.n, p = sv.pat.m;
    const std::optional<std::uint32_t> saved = clock_setting();
    set_clock(sv.seed);
    try {
        SweepCapture capture(sink);
        RandomSource start;
        start.state = current_time();
        draw_start(n, start, x);
        for (row = 0; row < sv.problems; ++row)
            solve_row(n, p, static_cast<std::ptrdiff_t>(p) * row, static_cast<std::ptrdiff_t>(n) * row,
                      sv.y, sv.pat.ir, sv.pat.jc, sv.s, row, sv.ro, x, rec[static_cast<std::size_t>(row)]);
    } catch (...) {
        set_clock(saved);
        throw;
    }
    set_clock(saved);
}

py::tuple record_tuple(const RowRecord& r)
{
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
    if (solving)
        throw std::runtime_error("velmora: a progress callable cannot start another solve");
    Solve sv;
    sv.pat = pattern_from(rows, cols, indptr, indices, data);
    sv.y.assign(y.data(), y.data() + y.size());
    sv.problems = problems;
    sv.s = settings_from(settings);
    sv.ro = RowOptions{normalize, tries, residual_tol, accelerate, eps_rel, mean_removal};
    sv.seed = seed;
    const bool report = !progress.is_none();
    const bool print = sv.s.disp != 0;
    // Every sweep reaches the sink, which also lets Ctrl-C end a long solve;
    // whether the line is shown stays the caller's disp.
    sv.s.disp = 1;

    std::vector<cplx> x(static_cast<std::size_t>(problems) * static_cast<std::size_t>(sv.pat.n));
    std::vector<RowRecord> rec(static_cast<std::size_t>(problems));
    int row = 0;
    auto next_check = std::chrono::steady_clock::now() + signal_check_interval;
    const SweepSink sink = [&](int t, double diff) {
        if (print)
            std::fprintf(stdout, "t: %3d; diff: %.4e\n", t, diff);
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
        const std::lock_guard<std::mutex> lock(solver_lock);
        solving = true;
        try {
            run(sv, sink, x, rec, row);
        } catch (...) {
            solving = false;
            throw;
        }
        solving = false;
        std::fflush(stdout);
    }
    py::list records;
    for (const RowRecord& r : rec)
        records.append(record_tuple(r));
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
