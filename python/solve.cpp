// recover and calibrate: the two programs' solves, run in the calling process,
// and the settings' shared checks for the Python layer.

#include "convert.hpp"
#include "module.hpp"

#include "block_products.hpp"
#include "file_bridge.hpp"
#include "fit_warning.hpp"
#include "learn_names.hpp"
#include "random.hpp"
#include "row_engine.hpp"
#include "settings.hpp"
#include "start_rows.hpp"
#include "sweep_lines.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;
using OutArray = py::array_t<cplx, py::array::c_style>;

// How often a solve without a progress callable looks for Ctrl-C: soon enough
// to feel immediate, seldom enough that waiting for the GIL (up to a switch
// interval while another thread runs Python) costs the solve nothing.
constexpr auto signal_check_interval = std::chrono::milliseconds(200);

// The Python layer's spelling of the options a warning names.
constexpr OptionNames keyword_names{"residual_tol", "normalize=True"};

struct Solve {
    Pattern pat;
    std::vector<double> y;     // problems x pat.m magnitudes, problem after problem
    std::vector<int> picks;    // the problems to solve, in this order
    SolverSettings s;
    RowOptions ro;
    std::uint32_t seed = 0;
    Engine engine = Engine::sequential;
    BlockOptions block;
};

// What a solve tells the progress callable besides the sweep's own t and diff.
struct Watch {
    int row = 0;
    int tries = 0;              // the try running, from 1
    double residual = NAN;      // of the estimate the last sweep left, when asked for
    std::vector<double> ys;     // the row's magnitudes at the solve's scale
};

// The block engine's rows: the distinct rows of picks in ascending order,
// solved in the batches batch_rows(job) composes (so a row's result depends on
// its group's rows alone, never on how the caller splits or orders its calls),
// each result copied to every position of picks that names its row. done
// counts the leading picks whose rows are solved. stats gathers which rows fell
// back.
void run_block(const Solve& sv, const RowJob& job, std::span<cplx> x, std::vector<RowOutcome>& out,
               std::size_t& done)
{
    const auto n = static_cast<std::size_t>(sv.pat.n), p = static_cast<std::size_t>(sv.pat.m);
    std::vector<int> rows(sv.picks);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::vector<std::size_t>> at(rows.size());  // positions in picks of each row
    for (std::size_t j = 0; j < sv.picks.size(); ++j)
        at[static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), sv.picks[j]) -
                                    rows.begin())]
            .push_back(j);
    std::vector<char> solved(sv.picks.size(), 0);
    std::vector<double> Y;
    std::vector<cplx> X;
    std::vector<RowOutcome> o;
    done = 0;
    for_each_batch(rows, batch_rows(job), [&](std::size_t first, std::size_t count) {
        Y.resize(count * p);
        X.resize(count * n);
        o.assign(count, RowOutcome{});
        for (std::size_t k = 0; k < count; ++k) {
            const auto r = static_cast<std::size_t>(rows[first + k]);
            std::copy_n(sv.y.begin() + static_cast<std::ptrdiff_t>(p * r), p,
                        Y.begin() + static_cast<std::ptrdiff_t>(p * k));
            const std::size_t j0 = at[first + k].front();
            std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(n * j0), n,
                        X.begin() + static_cast<std::ptrdiff_t>(n * k));
        }
        solve_rows(job, RowBatch{std::span<const int>(rows).subspan(first, count), Y, X}, {}, {},
                   o);
        for (std::size_t k = 0; k < count; ++k)
            for (const std::size_t j : at[first + k]) {
                std::copy_n(X.begin() + static_cast<std::ptrdiff_t>(n * k), n,
                            x.begin() + static_cast<std::ptrdiff_t>(n * j));
                out[j] = o[k];
                solved[j] = 1;
            }
        while (done < solved.size() && solved[done])
            ++done;
    });
}

// What the program does, for the problems in sv.picks: every starting row
// drawn as the master draws its m x n matrix from the source seeded with
// sv.seed, then problem k solved as row k of a calibration, each seeded as the
// program seeds it. A source of its own, fresh as a program's at start-up,
// makes every call start where a program run starts and lets calls from
// several threads, or from a progress callable, run at once. done counts the
// problems finished, whose results x holds. The block engine hears of its
// iterations through progress and adds up its figures in stats.
void run(const Solve& sv, const SweepSink& sink, const BlockProgress& progress, BlockStats& stats,
         std::span<cplx> x, std::vector<RowOutcome>& out, Watch& w, std::size_t& done)
{
    const auto n = static_cast<std::size_t>(sv.pat.n), p = static_cast<std::size_t>(sv.pat.m);
    const PatternView F{sv.pat.n, sv.pat.m, sv.pat.jc, sv.pat.ir};
    std::vector<std::size_t> order(sv.picks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&sv](std::size_t a, std::size_t b) { return sv.picks[a] < sv.picks[b]; });
    StartStream starts;
    start_stream(sv.pat.n, sv.seed, starts);
    for (const std::size_t j : order) {
        const auto row = static_cast<std::uint64_t>(sv.picks[j]);
        if (row < starts.next_row)  // a row asked for twice starts where it did the first time
            start_stream(sv.pat.n, sv.seed, starts);
        draw_start_row(starts, row, x.subspan(n * j, n));
    }
    RandomSource rng;
    RowJob job;
    job.F = F;
    job.s = sv.s;
    job.ro = sv.ro;
    job.rng = &rng;
    job.seed = [&sv] { return sv.seed; };
    if (sv.engine == Engine::block) {
        use_block_engine(job, sv.block);
        job.stats = &stats;
        job.progress = progress;
        run_block(sv, job, x, out, done);
        return;
    }
    for (done = 0; done < sv.picks.size(); ++done) {
        w.row = sv.picks[done];
        w.tries = 0;
        w.residual = NAN;
        const auto y = std::span<const double>(sv.y).subspan(p * static_cast<std::size_t>(w.row), p);
        if (sink.estimate) {
            const double kappa = sv.ro.normalize ? normalization_scale(sv.pat.n, F.jc[F.n], y) : 1;
            w.ys.resize(p);
            for (std::size_t mu = 0; mu < p; ++mu)
                w.ys[mu] = y[mu] / kappa;
        }
        // One row a batch: the progress callable hears which row sweeps.
        solve_rows(job, RowBatch{std::span<const int>(&w.row, 1), y, x.subspan(n * done, n)}, sink,
                   {}, std::span<RowOutcome>(out).subspan(done, 1));
    }
}

// The row's record as the report holds it, whether its magnitudes' scale is
// far from the solver's (the programs' hint at normalize), whether it fell back
// to the sequential solve and which engine's result it kept; with learning a
// dict of the learned values after them, keyed by the names learn gives.
py::tuple record_tuple(const RowOutcome& o, bool far, bool fell_back, const char* kept_by,
                       unsigned learn)
{
    const RowRecord r = row_record(o);
    const py::tuple t = py::make_tuple(r.residual, r.sweeps, r.tries, r.diff,
                                       status_name(r.status), r.sweeps_total, far, fell_back,
                                       kept_by);
    if (learn == 0)
        return t;
    py::dict learned;
    for (std::size_t j = 0; j < learn_parameters.size(); ++j)
        if ((learn & learn_parameters[j].first) != 0)
            learned[learn_parameters[j].second] = r.learned[j];
    return t + py::make_tuple(learned);
}

bool holds(const std::vector<int>& rows, int row)
{
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// Solves the problems picks of y (problems x rows magnitudes) into x
// (picks.size() x cols entries, laid out by the caller), appending one record
// per finished problem to records, in picks' order; on an exception (one
// from progress, or Ctrl-C) the records of the problems finished are appended
// before it propagates, and x holds their results. progress: None, or called
// as progress(row, try, sweep, t_max, diff, residual) after every sweep, with
// residual NaN unless with_residual.
void solve(std::int64_t rows, std::int64_t cols, const Int64Array& indptr,
           const Int64Array& indices, const RealArray& data, const RealArray& y,
           const std::vector<int>& picks, const py::tuple& settings, bool normalize, int tries,
           double residual_tol, bool accelerate, double eps_rel, bool mean_removal,
           std::uint32_t seed, const std::string& engine, int block_rows, bool fallback,
           const py::object& progress, bool with_residual, OutArray& x, py::list& records,
           unsigned learn)
{
    Solve sv;
    sv.pat = pattern_from(rows, cols, indptr, indices, data);
    sv.y.assign(y.data(), y.data() + y.size());
    sv.picks = picks;
    sv.s = settings_from(settings);
    sv.ro = RowOptions{normalize, tries, residual_tol, accelerate, eps_rel, mean_removal, learn};
    sv.seed = seed;
    if (engine == "block") {
        sv.engine = Engine::block;
        sv.block.block_rows = block_rows;
        sv.block.fallback = fallback;
    } else if (engine != "sequential") {
        throw std::invalid_argument("engine: expected \"sequential\" or \"block\", found \"" +
                                    engine + "\"");
    }
    if (block_rows < 1)
        throw std::invalid_argument("block_rows: must be at least 1, found " +
                                    std::to_string(block_rows));
    const bool report = !progress.is_none();
    const bool print = sv.s.disp != 0;
    const auto n = static_cast<std::size_t>(sv.pat.n);
    if (static_cast<std::size_t>(x.size()) != picks.size() * n)
        throw std::invalid_argument("x: " + std::to_string(picks.size() * n) +
                                    " entries expected");
    const std::span<cplx> xs(x.mutable_data(), picks.size() * n);

    std::vector<RowOutcome> out(picks.size());
    std::size_t done = 0;
    Watch w;
    const PatternView F{sv.pat.n, sv.pat.m, sv.pat.jc, sv.pat.ir};
    auto next_check = std::chrono::steady_clock::now() + signal_check_interval;
    // Every sweep reaches the sink, which also lets Ctrl-C end a long solve;
    // disp decides whether the line is shown. "fail" is not printed: the status
    // says it.
    SweepSink sink;
    sink.sweep = [&](int t, double diff) {
        if (t == 0)
            ++w.tries;
        if (print)
            print_sweep_line(t, diff);
        const auto now = std::chrono::steady_clock::now();
        if (!report && now < next_check)
            return;
        next_check = now + signal_check_interval;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        if (report)
            progress(w.row, w.tries, t, sv.s.t_max, diff, w.residual);
    };
    if (report && with_residual)
        sink.estimate = [&](std::span<const cplx> est) {
            w.residual = relative_residual(F, w.ys, est);
        };
    // The block engine's iterations, told as the sequential engine's sweeps
    // are (t from 1; its residual comes with every iteration, at no cost).
    const BlockProgress iterations = [&](int row, int k, int t, double diff, double residual) {
        w.row = row;
        w.tries = k;
        w.residual = residual;
        sink.sweep(t, diff);
    };
    BlockStats stats;
    const auto append_done = [&] {
        const auto p = static_cast<std::size_t>(sv.pat.m);
        for (std::size_t k = 0; k < done; ++k) {
            const auto yk = std::span<const double>(sv.y).subspan(
                p * static_cast<std::size_t>(picks[k]), p);
            const bool block = sv.engine == Engine::block;
            const bool kept = block && holds(stats.fallback_kept, picks[k]);
            records.append(record_tuple(
                out[k], scale_far_from_solver(normalization_scale(sv.pat.n, sv.pat.jc.back(), yk)),
                block && holds(stats.fell_back, picks[k]), block && !kept ? "block" : "sequential",
                learn));
        }
    };
    try {
        py::gil_scoped_release release;
        run(sv, sink, iterations, stats, xs, out, w, done);
        std::fflush(stdout);
    } catch (const py::error_already_set&) {
        std::fflush(stdout);
        append_done();
        throw;
    }
    append_done();
}

// The first fault of the nine settings in file order, "" when they are sound.
std::string settings_fault_of(const py::tuple& settings)
{
    return settings_fault(settings_from(settings));
}

std::string misfit_message(double residual, int sweeps, double tol, bool suggest_normalize)
{
    return misfit_text(residual, sweeps, tol, suggest_normalize, keyword_names);
}

// (mask, "") for learn's names, or (0, what is wrong).
py::tuple learn_mask(const std::string& text)
{
    unsigned mask = 0;
    const std::string fault = parse_learn(text, mask);
    return py::make_tuple(mask, fault);
}

}  // namespace

void add_solve(py::module_& m)
{
    m.def("solve", &solve, py::arg("rows"), py::arg("cols"), py::arg("indptr"), py::arg("indices"),
          py::arg("data"), py::arg("y"), py::arg("picks"), py::arg("settings"),
          py::arg("normalize"), py::arg("tries"), py::arg("residual_tol"), py::arg("accelerate"),
          py::arg("eps_rel"), py::arg("mean_removal"), py::arg("seed"), py::arg("engine"),
          py::arg("block_rows"), py::arg("fallback"), py::arg("progress"),
          py::arg("with_residual"), py::arg("x"), py::arg("records"), py::arg("learn") = 0u);
    m.def("blas_description", &blas_description);
    m.def("learn_mask", &learn_mask, py::arg("text"));
    py::list rules;
    for (const SettingRule& sr : setting_rules)
        rules.append(py::make_tuple(sr.name, sr.kind == SettingKind::integer ? "int" : "real"));
    m.attr("setting_rules") = rules;
    m.def("settings_fault", &settings_fault_of, py::arg("settings"));
    m.def("misfit_message", &misfit_message, py::arg("residual"), py::arg("sweeps"),
          py::arg("tol"), py::arg("suggest_normalize"));
}

}  // namespace velmora
