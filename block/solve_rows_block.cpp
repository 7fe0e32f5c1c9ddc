#include "solve_rows_block.hpp"

#include "block_learn.hpp"
#include "block_products.hpp"
#include "block_step.hpp"
#include "cgamp.hpp"
#include "ieee_arithmetic.hpp"
#include "modulus.hpp"
#include "random.hpp"
#include "scaled_norm.hpp"
#include "step_control.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <vector>

namespace velmora {

namespace {

using clock_type = std::chrono::steady_clock;

// The block's step is the weight of the new estimate; the control carries it as
// its pair of weights.
void set_block_step(StepControl& sc, double step) { sc.w = {1 - step, step}; }

enum class Phase { done, need_z, ready };

// What a finished try leaves for the choice of the kept one.
struct TryEnd {
    int sweeps = 0;
    double diff = 0;
    bool failed = false;
    bool converged = false;
};

// One slot of a block: its row's problem at the solve's scale, the current
// try's accepted state A and candidate C, and the best try so far.
struct Slot {
    int j = -1;  // position in the caller's arrays
    int row = 0;
    Phase phase = Phase::done;
    SolverSettings sc;
    double kappa = 1, yy = 0, accept_tol = 0, stall_tol = 0;
    std::vector<double> ys;
    RowGamp A, C;
    StepControl ctl;
    int k = 0, t = 0;
    double diff = 0;               // last accepted mean change of the try
    double a_res = HUGE_VAL;       // relative residual of A
    double best_try = 0;           // lowest residual of the try so far
    std::vector<double> history;   // best_try after iteration t, at t mod (window + 1)
    std::vector<cplx> best;
    double best_res = NAN;
    TryEnd best_end;
    RowLearn learn;                // off unless RowOptions::learn
    std::array<double, 3> best_learned{NAN, NAN, NAN};
};

// The residual a try is accepted below: noise of variance delta alone leaves
// about sqrt(m delta / 2) / ||y||, the rule solve_row applies.
double accept_tolerance(std::span<const double> y, double delta, double residual_tol)
{
    double yy = 0;
    for (const double v : y)
        yy += v * v;
    const double m = static_cast<double>(y.size());
    if (plain_sum_safe(yy))
        return yy > 0 ? std::max(residual_tol, noise_residual_factor * std::sqrt(m * delta / yy))
                      : residual_tol;
    const double yn = scaled_norm(y);
    return yn > 0 && std::isfinite(yn)
               ? std::max(residual_tol, noise_residual_factor * std::sqrt(m * delta) / yn)
               : residual_tol;
}

SolveStatus status_of(const TryEnd& e, double residual, double residual_tol)
{
    if (e.failed)
        return SolveStatus::fail;
    if (!(residual <= residual_tol))
        return SolveStatus::misfit;
    return e.converged ? SolveStatus::converged : SolveStatus::t_max;
}

// Slot q's vector v (n values) as rows q (real parts) and K + q (imaginary) of B.
void put_slot(std::span<const cplx> v, int K, int q, std::size_t len, double* B)
{
    double* re = B + static_cast<std::size_t>(q) * len;
    double* im = B + static_cast<std::size_t>(K + q) * len;
    for (std::size_t i = 0; i < len; ++i) {
        re[i] = v[i].real();
        im[i] = v[i].imag();
    }
}

void clear_slot(int K, int q, std::size_t len, double* B)
{
    std::fill_n(B + static_cast<std::size_t>(q) * len, len, 0.0);
    std::fill_n(B + static_cast<std::size_t>(K + q) * len, len, 0.0);
}

void get_slot(const double* B, int K, int q, std::size_t len, std::vector<cplx>& v)
{
    const double* re = B + static_cast<std::size_t>(q) * len;
    const double* im = B + static_cast<std::size_t>(K + q) * len;
    v.resize(len);
    for (std::size_t i = 0; i < len; ++i)
        v[i] = cplx{re[i], im[i]};
}

struct Block {
    const DensePattern& P;
    const PatternView& F;
    std::span<const int> rows;
    std::span<const double> Y;
    const RowOptions& opt;
    const BlockOptions& b;
    std::uint32_t seed;
    std::span<cplx> X;
    std::span<RowOutcome> out;
    const BlockProgress& progress;
    int K;
    double* xbuf;  // 2K x n: the candidates (or starts) whose F x comes next
};

// judge_sweep's verdicts and stops, with the block engine's own step: the
// parallel update moves every unknown at once, so the cost decides everywhere,
// not only near a fit.
StepVerdict judge_block(StepControl& sc, const BlockOptions& b, double cost, double res, double diff,
                        double mean_x, double eps)
{
    const int memory = std::clamp(b.cost_memory, 1, step_cost_memory);
    // A first candidate that is not finite has nothing to be compared with,
    // but is no state to go on from either.
    if (sc.accepted == 0 && (!std::isfinite(cost) || !std::isfinite(diff))) {
        set_block_step(sc, std::max(sc.floor, sc.w.undamp * b.step_shrink));
        ++sc.rejected;
        return StepVerdict::reject;
    }
    if (sc.accepted > 0) {
        const int kept = std::min(sc.accepted, memory);
        // The ring's first `kept` entries are the last accepted costs.
        const double worst = *std::max_element(sc.costs.begin(), sc.costs.begin() + kept);
        const bool finite = std::isfinite(cost) && std::isfinite(diff);
        // At the floor a retry would be this candidate again: a finite one is
        // taken, and the stops or the stall check end the try.
        if (!finite || (cost > b.cost_slack * worst && sc.w.undamp > sc.floor)) {
            set_block_step(sc, std::max(sc.floor, sc.w.undamp * b.step_shrink));
            ++sc.rejected;
            return StepVerdict::reject;
        }
    }
    sc.costs[static_cast<std::size_t>(sc.accepted % memory)] = cost;
    sc.cost_best = sc.accepted == 0 ? cost : std::min(sc.cost_best, cost);
    ++sc.accepted;
    sc.diff_prev = diff;
    if (eps > diff && res < collapse_residual)
        return StepVerdict::stop;
    if (diff < sc.opt.eps_rel * mean_x && res <= sc.opt.res_gate)
        return StepVerdict::stop;
    set_block_step(sc, std::min(b.step_max, sc.w.undamp * b.step_grow));
    return StepVerdict::accept;
}

// The acceptance follows the learned delta, and so does the gate of the
// relative stop, which would otherwise hold a fit at the noise's residual.
void learned_tolerance(const Block& B, Slot& sl)
{
    sl.accept_tol = accept_tolerance(sl.ys, sl.sc.delta, B.opt.residual_tol);
    sl.stall_tol = std::min(sl.accept_tol,
                            accept_tolerance(sl.ys, sl.sc.delta, B.b.stall_fit * B.opt.residual_tol));
    sl.ctl.opt.res_gate = sl.accept_tol;
}

void begin_try(Block& B, Slot& sl, int q, std::span<const cplx> start)
{
    if (sl.learn.st.mask != 0) {
        row_learn_restart(sl.learn, sl.sc);
        learned_tolerance(B, sl);
    }
    start_state(start, B.F.m, start_variance(std::span<const double, 3>(sl.sc.p_prms)), sl.A);
    sl.C = sl.A;
    put_slot(sl.A.x, B.K, q, static_cast<std::size_t>(B.F.n), B.xbuf);
    sl.ctl = StepControl{};
    sl.ctl.opt = StepOptions{true, B.opt.eps_rel, sl.accept_tol};
    sl.ctl.floor = B.b.step_floor;
    set_block_step(sl.ctl, B.b.step_start);
    sl.t = 0;
    sl.diff = 0;
    sl.best_try = HUGE_VAL;
    sl.a_res = HUGE_VAL;
    std::fill(sl.history.begin(), sl.history.end(), HUGE_VAL);
    sl.phase = Phase::need_z;
}

void finish_row(Block& B, Slot& sl, int q)
{
    const auto n = static_cast<std::size_t>(B.F.n);
    std::copy(sl.best.begin(), sl.best.end(), B.X.begin() + static_cast<std::ptrdiff_t>(n * sl.j));
    RowOutcome& o = B.out[static_cast<std::size_t>(sl.j)];
    o.residual = sl.best_res;
    o.sweeps = sl.best_end.sweeps;
    o.diff = sl.best_end.diff;
    o.status = status_of(sl.best_end, sl.best_res, B.opt.residual_tol);
    o.learned = sl.best_learned;
    clear_slot(B.K, q, n, B.xbuf);
    sl.phase = Phase::done;
}

// start = best / kappa + a ||best / kappa|| d / ||d||, d the fresh draw in
// start: a step away from the best fit that keeps its scale.
void perturb_best(std::span<const cplx> best, double kappa, double a, std::span<cplx> start)
{
    double bb = 0, dd = 0;
    for (std::size_t i = 0; i < best.size(); ++i) {
        bb += std::norm(best[i] / kappa);
        dd += std::norm(start[i]);
    }
    const double f = dd > 0 && std::isfinite(bb) ? a * std::sqrt(bb / dd) : 0;
    for (std::size_t i = 0; i < best.size(); ++i)
        start[i] = best[i] / kappa + f * start[i];
}

// Ends the try of slot q with A as its result, keeps it as solve_row keeps a
// try, and starts the next try or finishes the row.
void end_try(Block& B, Slot& sl, int q, const TryEnd& e)
{
    const auto n = static_cast<std::size_t>(B.F.n), m = static_cast<std::size_t>(B.F.m);
    std::vector<cplx> x = sl.A.x;
    if (sl.kappa != 1)
        scale_result(sl.kappa, x);
    const double res =
        relative_residual(B.F, B.Y.subspan(m * static_cast<std::size_t>(sl.j), m), x);
    RowOutcome& o = B.out[static_cast<std::size_t>(sl.j)];
    o.tries = sl.k;
    o.sweeps_total += e.sweeps;
    const int tries = B.opt.tries + B.b.extra_tries;
    const bool last = sl.k == tries;
    const bool accepted = e.converged && res <= sl.accept_tol;
    if (accepted || (!std::isnan(res) && !(res >= sl.best_res)) || (sl.best.empty() && last)) {
        sl.best = x;
        sl.best_res = res;
        sl.best_end = e;
        sl.best_learned = learned_values(sl.learn);
    }
    if (accepted || sl.k >= tries) {
        finish_row(B, sl, q);
        return;
    }
    ++sl.k;
    RandomSource src;
    src.state = restart_seed(B.seed, sl.row, sl.k);
    std::vector<cplx> start(n);
    draw_start(B.F.n, src, start);
    if (B.b.restart_spread > 0 && sl.k % 2 == 0 && std::isfinite(sl.best_res))
        perturb_best(sl.best, sl.kappa, B.b.restart_spread, start);
    begin_try(B, sl, q, start);
}

// A try that may run no iteration at all (t_max <= 0) ends at its start.
void begin_row(Block& B, Slot& sl, int q)
{
    const auto n = static_cast<std::size_t>(B.F.n);
    begin_try(B, sl, q, B.X.subspan(n * static_cast<std::size_t>(sl.j), n));
    while (sl.phase == Phase::need_z && sl.sc.t_max <= 0)
        end_try(B, sl, q, TryEnd{});
}

// Judges slot q's candidate C (its z just computed): accept, roll back, stop,
// stall or run out, as the row's own control says.
void judge_candidate(Block& B, Slot& sl, int q)
{
    const auto n = static_cast<std::size_t>(B.F.n);
    ++sl.t;
    double diff = 0, mean_x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        diff += modulus(sl.C.x[i] - sl.A.x[i]);
        mean_x += modulus(sl.C.x[i]);
    }
    diff /= static_cast<double>(n);
    mean_x /= static_cast<double>(n);
    double cost = 0, res = 0;
    const double step_before = sl.ctl.w.undamp;
    StepVerdict verdict;
    if (plain_sum_safe(sl.yy)) {
        for (std::size_t mu = 0; mu < sl.ys.size(); ++mu) {
            const double d = sl.ys[mu] - modulus(sl.C.z[mu]);
            cost += d * d;
        }
        res = sl.yy > 0 ? std::sqrt(cost / sl.yy) : std::sqrt(cost);
        verdict = judge_block(sl.ctl, B.b, cost, res, diff, mean_x, sl.sc.eps);
    } else {
        res = scaled_relative_residual(sl.ys, sl.C.z);
        cost = res * res;
        verdict = judge_block(sl.ctl, B.b, cost, res, diff, mean_x, sl.sc.eps);
    }
    if (B.progress)
        B.progress(sl.row, sl.k, sl.t, diff, res);

    TryEnd e{sl.t, sl.diff, false, false};
    bool ends = false;
    if (verdict == StepVerdict::reject) {
        // Nothing smaller to retry a NaN with: the try has failed.
        if (!(step_before > sl.ctl.floor)) {
            e.failed = true;
            e.diff = NAN;
            ends = true;
        }
    } else {
        std::swap(sl.A, sl.C);
        sl.diff = diff;
        sl.a_res = res;
        e.diff = diff;
        if (!std::isfinite(diff)) {
            e.failed = !(step_before > sl.ctl.floor);
            ends = e.failed;
            e.diff = NAN;
        }
        sl.best_try = std::min(sl.best_try, res);
        if (row_learn_update(sl.learn, B.b.pool_noise, sl.ys, sl.A.o, sl.A.v, sl.A.r, sl.A.sig,
                             sl.sc.vnf, sl.sc))
            learned_tolerance(B, sl);
        // A try whose parameters still move has not converged, whatever its sweeps say.
        if (verdict == StepVerdict::stop && !row_learn_goes_on(sl.learn, B.b.pool_noise, true)) {
            e.converged = true;
            ends = true;
        }
    }
    const int W = B.b.stall_window;
    if (W > 0) {
        const auto slot_of = [W](int t) { return static_cast<std::size_t>(t % (W + 1)); };
        sl.history[slot_of(sl.t)] = sl.best_try;
        if (!ends && sl.t >= W && !(sl.best_try < (1 - B.b.stall_drop) * sl.history[slot_of(sl.t - W)])) {
            // A stall at a fit is where the fit stops improving: a stopping rule.
            e.converged = sl.a_res <= sl.stall_tol;
            ends = !row_learn_goes_on(sl.learn, B.b.pool_noise, e.converged);
            if (!ends)
                std::fill(sl.history.begin(), sl.history.end(), HUGE_VAL);
        }
    }
    if (!ends && sl.t >= sl.sc.t_max)
        ends = true;
    if (ends) {
        e.sweeps = sl.t;
        end_try(B, sl, q, e);
    }
}

// Puts the caller's row j into slot q and starts its first try.
void enter_row(Block& B, const SolverSettings& s, Slot& sl, int q, int j)
{
    const auto m = static_cast<std::size_t>(B.F.m);
    sl = Slot{};
    sl.j = j;
    sl.row = B.rows[static_cast<std::size_t>(j)];
    const auto yr = B.Y.subspan(m * static_cast<std::size_t>(j), m);
    sl.sc = s;
    sl.ys.assign(yr.begin(), yr.end());
    if (B.opt.normalize) {
        sl.kappa = normalization_scale(B.F.n, B.F.jc[static_cast<std::size_t>(B.F.n)], yr);
        scale_problem(sl.kappa, yr, sl.sc, sl.ys);
    }
    for (const double v : sl.ys)
        sl.yy += v * v;
    sl.accept_tol = accept_tolerance(yr, s.delta, B.opt.residual_tol);
    sl.stall_tol = std::min(sl.accept_tol, accept_tolerance(yr, s.delta, B.b.stall_fit * B.opt.residual_tol));
    row_learn_start(sl.learn, B.opt.learn, sl.ys, sl.kappa, sl.sc);
    sl.history.assign(static_cast<std::size_t>(std::max(B.b.stall_window, 0) + 1), HUGE_VAL);
    sl.k = 1;
    begin_row(B, sl, q);
}

// One delta for the rows whose update fell due in this block iteration.
void pool_slots(const Block& B, std::vector<Slot>& slots)
{
    std::vector<Slot*> due;
    std::vector<RowLearn*> L;
    std::vector<SolverSettings*> sc;
    for (Slot& sl : slots)
        if (sl.phase != Phase::done && sl.learn.pending) {
            due.push_back(&sl);
            L.push_back(&sl.learn);
            sc.push_back(&sl.sc);
        }
    (void)pool_block_noise(L, sc);
    for (Slot* sl : due)
        learned_tolerance(B, *sl);
}

// The sequential accelerated solve of row j from its start x0; the better of
// its result and the block engine's is kept. True when the sequential one is.
bool fall_back(const PatternView& F, std::span<const double> y, const SolverSettings& s,
               const RowOptions& opt, const BlockOptions& b, int row, std::uint32_t seed,
               std::span<const cplx> x0, std::span<cplx> x, RowOutcome& o)
{
    SolverSettings sf = s;
    sf.t_max = std::min(s.t_max, b.fallback_sweeps);
    RowOptions of = opt;
    of.accelerate = true;
    std::vector<cplx> xf(x0.begin(), x0.end());
    RowOutcome f;
    RandomSource rng;
    solve_row(F, y, sf, of, row, seed, SweepSink{}, rng, xf, f);
    const bool better = !std::isnan(f.residual) && !(f.residual >= o.residual);
    const int tries = o.tries + f.tries, total = o.sweeps_total + f.sweeps_total;
    if (better) {
        std::copy(xf.begin(), xf.end(), x.begin());
        o = f;
    }
    o.tries = tries;
    o.sweeps_total = total;
    return better;
}

}  // namespace

void solve_rows_block(const DensePattern& P, const PatternView& F, std::span<const int> rows,
                      std::span<const double> Y, const SolverSettings& s, const RowOptions& opt,
                      const BlockOptions& b, std::uint32_t seed, std::span<std::complex<double>> X,
                      std::span<RowOutcome> out, const BlockProgress& progress, BlockStats* stats)
{
    const auto t_call = clock_type::now();
    const int K = b.block_rows;
    if (K < 1)
        throw std::invalid_argument("block rows must be at least 1");
    const int G = b.group_rows == 0 ? 4 * K : b.group_rows;
    if (G < K)
        throw std::invalid_argument("group rows must be at least the block rows");
    if (b.extra_tries < 0 || b.fallback_sweeps < 0)
        throw std::invalid_argument("extra tries and fallback sweeps must not be negative");
    const auto n = static_cast<std::size_t>(F.n), m = static_cast<std::size_t>(F.m);
    const auto K2 = static_cast<std::size_t>(2 * K);
    if (Y.size() < rows.size() * m || X.size() < rows.size() * n || out.size() < rows.size() ||
        P.n != F.n || P.m != F.m)
        throw std::invalid_argument("solve_rows_block: arrays smaller than the rows need");

    // Groups in ascending order, each group's rows in ascending order.
    std::map<int, std::vector<int>> groups;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        if (rows[j] < 0)
            throw std::invalid_argument("row indices must not be negative");
        groups[rows[j] / G].push_back(static_cast<int>(j));
    }
    for (auto& [g, members] : groups) {
        std::sort(members.begin(), members.end(), [rows](int a, int c) {
            return rows[static_cast<std::size_t>(a)] < rows[static_cast<std::size_t>(c)];
        });
        for (std::size_t i = 1; i < members.size(); ++i)
            if (rows[static_cast<std::size_t>(members[i])] == rows[static_cast<std::size_t>(members[i - 1])])
                throw std::invalid_argument("row " + std::to_string(rows[static_cast<std::size_t>(members[i])]) +
                                            " is listed twice");
    }
    std::vector<cplx> starts;
    if (b.fallback)
        starts.assign(X.begin(), X.begin() + static_cast<std::ptrdiff_t>(rows.size() * n));

    std::vector<double> xs, zs, gs, rs;
    double* const xbuf = aligned_doubles(xs, K2 * n);
    double* const zbuf = aligned_doubles(zs, K2 * m);
    double* const gbuf = aligned_doubles(gs, K2 * m);
    double* const rbuf = aligned_doubles(rs, K2 * n);
    std::vector<double> vbuf(m);
    std::vector<cplx> obuf(m), q_vec(n);
    BlockStats st;

    const auto timed = [&st](auto&& f) {
        const auto t0 = clock_type::now();
        f();
        st.blas_seconds += std::chrono::duration<double>(clock_type::now() - t0).count();
    };

    for (auto& [grp, members] : groups) {
        std::vector<Slot> slots(static_cast<std::size_t>(K));
        std::fill_n(xbuf, K2 * n, 0.0);
        Block B{P, F, rows, Y, opt, b, seed, X, out, progress, K, xbuf};
        std::vector<int> waiting;
        for (const int j : members) {
            const int row = rows[static_cast<std::size_t>(j)];
            const auto yr = Y.subspan(m * static_cast<std::size_t>(j), m);
            out[static_cast<std::size_t>(j)] = RowOutcome{};
            if (all_zero(yr)) {
                // ||y|| = 0: no relative residual exists, so no stop could ever open.
                std::fill_n(X.begin() + static_cast<std::ptrdiff_t>(n * j), n, cplx{NAN, NAN});
                RowOutcome& o = out[static_cast<std::size_t>(j)];
                o.residual = NAN;
                o.tries = 1;
                o.diff = NAN;
                o.status = SolveStatus::fail;
                continue;
            }
            const int q = row % G;
            if (q < K)
                enter_row(B, s, slots[static_cast<std::size_t>(q)], q, j);
            else
                waiting.push_back(j);
        }
        std::size_t next = 0;
        // Free slots take waiting rows lowest first; a row may finish on entry
        // (t_max <= 0), freeing its slot again.
        const auto refill = [&] {
            for (int q = 0; q < K && next < waiting.size(); ++q)
                while (slots[static_cast<std::size_t>(q)].phase == Phase::done && next < waiting.size())
                    enter_row(B, s, slots[static_cast<std::size_t>(q)], q, waiting[next++]);
        };
        refill();

        for (;;) {
            bool active = false, ready = false;
            for (int q = 0; q < K; ++q) {
                Slot& sl = slots[static_cast<std::size_t>(q)];
                active = active || sl.phase != Phase::done;
                st.slot_iterations += sl.phase != Phase::done;
                if (sl.phase != Phase::ready) {
                    clear_slot(K, q, m, gbuf);
                    continue;
                }
                ready = true;
                // Undamped until a first candidate is accepted: a start has no history.
                output_step(sl.A, sl.ys, P.mu_f, sl.ctl.w.undamp, sl.ctl.accepted == 0, sl.sc.delta, sl.sc.vnf,
                            vbuf, obuf, sl.C);
                put_slot(sl.C.g, K, q, m, gbuf);
            }
            if (!active)
                break;
            if (ready) {
                timed([&] { back_product(P, 2 * K, gbuf, rbuf); });
                st.blas_flops += product_flops(P, 2 * K);
                for (int q = 0; q < K; ++q) {
                    Slot& sl = slots[static_cast<std::size_t>(q)];
                    if (sl.phase != Phase::ready)
                        continue;
                    get_slot(rbuf, K, q, n, q_vec);
                    (void)input_step(q_vec, P.mu_f, std::span<const double, 3>(sl.sc.p_prms), sl.sc.vnf,
                               sl.C);
                    put_slot(sl.C.x, K, q, n, xbuf);
                }
            }
            timed([&] { forward_product(P, 2 * K, xbuf, zbuf); });
            st.blas_flops += product_flops(P, 2 * K);
            ++st.iterations;
            for (int q = 0; q < K; ++q) {
                Slot& sl = slots[static_cast<std::size_t>(q)];
                if (sl.phase == Phase::need_z) {
                    get_slot(zbuf, K, q, m, sl.A.z);
                    sl.phase = Phase::ready;
                } else if (sl.phase == Phase::ready) {
                    get_slot(zbuf, K, q, m, sl.C.z);
                    judge_candidate(B, sl, q);
                }
            }
            if (b.pool_noise && (opt.learn & learn_delta) != 0)
                pool_slots(B, slots);
            refill();
        }
    }

    if (b.fallback) {
        const auto t0 = clock_type::now();
        for (std::size_t j = 0; j < rows.size(); ++j) {
            RowOutcome& o = out[j];
            const auto y = Y.subspan(m * j, m);
            if ((o.status != SolveStatus::fail && o.status != SolveStatus::misfit) || all_zero(y))
                continue;
            st.fell_back.push_back(static_cast<int>(j));
            if (fall_back(F, y, s, opt, b, rows[j], seed, std::span(starts).subspan(n * j, n),
                          X.subspan(n * j, n), o))
                st.fallback_kept.push_back(static_cast<int>(j));
        }
        st.fallback_seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    st.seconds = std::chrono::duration<double>(clock_type::now() - t_call).count();
    if (stats)
        *stats = std::move(st);
}

void solve_rows_block(const PatternView& F, std::span<const int> rows, std::span<const double> Y,
                      const SolverSettings& s, const RowOptions& opt, const BlockOptions& b,
                      std::uint32_t seed, std::span<std::complex<double>> X,
                      std::span<RowOutcome> out, const BlockProgress& progress, BlockStats* stats)
{
    solve_rows_block(dense_pattern(F), F, rows, Y, s, opt, b, seed, X, out, progress, stats);
}

}  // namespace velmora
