#pragma once
// The sweep loop of both update rules (cgamp.cpp, cgamp_mean_removed.cpp):
// each sweep draws a visiting order, projects, lets a step control judge the
// sweep before it, adds the Onsager term, evaluates the channels, visits every
// unknown once, reports, and stops; at the end a NaN is rolled back where it
// can be. An update rule supplies, as functions of its own type Rule (found by
// argument-dependent lookup):
//   project(rule, st)             o, v = the full projection, before the Onsager term
//   extra_channels(rule, st)      the channels of measurements M.. (after channel_batch)
//   update(rule, st, i, first, w) visits unknown i; returns |x_i after - x_i before|
// Unknowns n.. and measurements M.. are the rule's own: the judge, the mean
// change and the reports see the first n unknowns and M magnitudes only.
//
// Rule must be a type with internal linkage (in an unnamed namespace): the
// sweep is compiled a second time with its channel calls recorded
// (channel_recorder.hpp), and the two instantiations must not be merged.

#include "cgamp.hpp"
#include "channel_batch.hpp"
#include "ieee_arithmetic.hpp"
#include "learn.hpp"
#include "pseudo_observation.hpp"
#include "step_control.hpp"
#include "sweep_snapshot.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <numeric>
#include <span>
#include <vector>

namespace velmora {

// The state a sweep works on. x is the caller's estimate itself or the rule's
// copy of it with extra unknowns after the n; c, r, sig, seq have x's length,
// o, v, g, g_old, dg one entry per measurement.
struct SweepState {
    std::span<std::complex<double>> x;
    std::vector<std::complex<double>> o, g, g_old, r;
    std::vector<double> v, dg, sig, c;
    std::vector<int> seq;
};

// The work arrays of one call for the unknowns x and `count` measurements: g
// starts at 0, c at cgamp_c_init.
inline SweepState sweep_state(std::span<std::complex<double>> x, std::size_t count)
{
    const std::size_t N = x.size();
    return SweepState{x,
                      std::vector<std::complex<double>>(count),
                      std::vector<std::complex<double>>(count, {0, 0}),
                      std::vector<std::complex<double>>(count),
                      std::vector<std::complex<double>>(N),
                      std::vector<double>(count),
                      std::vector<double>(count),
                      std::vector<double>(N),
                      std::vector<double>(N, cgamp_c_init),
                      std::vector<int>(N)};
}

// o, v = F x, F c over F's m rows; every further entry of o and v becomes 0.
// Out of line, as the update rules (cgamp.cpp): inlined into a larger loop, its
// inner loop loses a register and gains an instruction per entry of F.
[[gnu::noinline]] inline void project_pattern(const PatternView& F,
                                              std::span<const std::complex<double>> xs,
                                              std::span<const double> cs,
                                              std::span<std::complex<double>> os,
                                              std::span<double> vs)
{
    const int* const col = F.jc.data();
    const int* const row = F.ir.data();
    const std::complex<double>* const x = xs.data();
    const double* const c = cs.data();
    std::complex<double>* const o = os.data();
    double* const v = vs.data();
    std::fill(os.begin(), os.end(), std::complex<double>{0, 0});
    std::fill(vs.begin(), vs.end(), 0.0);
    for (int i = 0; i < F.n; ++i) {
        const std::complex<double> xi = x[i];
        const double ci = c[i];
        for (int idx = col[i]; idx < col[i + 1]; ++idx) {
            o[row[idx]] += xi;
            v[row[idx]] += ci;
        }
    }
}

// The settings a rule sweeps with: s, or with learn s with learn's values.
inline SolverSettings sweep_settings(const SolverSettings& s, const SweepLearn* learn)
{
    SolverSettings sw = s;
    if (learn) {
        sw.delta = learn->st->delta;
        sw.p_prms = learn->st->prmts;
    }
    return sw;
}

// learn_sweep on the first M beliefs and N pseudo-observations of st; an update
// goes into s, which the rule and the channels read, and into ctl's gate.
inline void learn_from_sweep(SweepLearn& learn, SolverSettings& s, const SweepState& st,
                             std::span<const double> y, std::size_t N, StepControl* ctl)
{
    const std::size_t M = y.size();
    LearnState& ls = *learn.st;
    if (!learn_sweep(ls, y, std::span(st.o).first(M), std::span(st.v).first(M),
                     std::span(st.r).first(N), std::span(st.sig).first(N), s.vnf))
        return;
    s.delta = ls.delta;
    s.p_prms = ls.prmts;
    if (ctl) {
        ctl->opt.res_gate = learn_gate(learn, ls.delta);
        // Costs under the old parameters are no yardstick for sweeps under the
        // new ones (a larger delta loosens the fit on purpose): judged against
        // them, every later sweep is rolled back.
        restart_costs(*ctl);
    }
}

// Runs the sweeps of one solve on st with the M = y.size() magnitudes y and n
// unknowns, then writes the first n unknowns into a (unless st.x is a) and
// tells sink of a NaN last mean change. rng is reseeded with seed. Stops and
// damping as cgamp.hpp describes: with ctl each sweep after the first takes
// ctl->w, else every one takes damping(s.damp). s is what the rule reads: with
// learn, every update of the learned parameters is written into it.
template <class Rule>
void run_sweeps(Rule& rule, SweepState& st, std::span<const double> y, int n,
                SolverSettings& s, std::uint32_t seed, const SweepSink& sink,
                RandomSource& rng, std::span<std::complex<double>> a, SolveStats* stats,
                StepControl* ctl, SweepLearn* learn)
{
    using cplx = std::complex<double>;
    const std::size_t M = y.size();
    const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
    assert(st.x.size() >= N && st.o.size() >= M && a.size() >= N);
    const double eps = s.eps;
    const int visits = static_cast<int>(st.seq.size());
    const Damping fixed = damping(s.damp);

    rng.state = seed;
    SweepSnapshot snap;
    double diff = 0;
    bool converged = false;
    int t = 0;
    for (; t < s.t_max; ++t) {
        std::iota(st.seq.begin(), st.seq.end(), 0);
        sort_rand(visits, rng, st.seq);

        project(rule, st);
        // Without ctl every sweep is accepted.
        bool accepted = t > 0;
        // o, v are the projections of the state the last sweep left: judge that sweep.
        if (ctl && t > 0) {
            const int before = ctl->accepted;
            if (control_sweep(*ctl, snap, y, M, N, st.x, st.c, st.r, st.sig, st.g, st.o, st.v,
                              diff, eps)) {
                if (!learn || learn_settled(*learn->st)) {
                    converged = true;
                    break;
                }
                // Parameters still moving: the stop is taken as an acceptance.
                save_sweep(snap, st.x, st.c, st.r, st.sig, st.g, st.o, st.v);
                ctl->diff_prev = diff;
            }
            accepted = ctl->accepted > before;
        }
        const Damping w = ctl ? ctl->w : fixed;
        // The Onsager term with the g of the previous sweep (0 in sweep 0).
        for (std::size_t mu = 0; mu < st.o.size(); ++mu)
            st.o[mu] -= st.v[mu] * st.g[mu];
        if (learn && accepted)
            learn_from_sweep(*learn, s, st, y, N, ctl);
        channel_batch(M, y.data(), st.o.data(), st.v.data(), s.delta, s.vnf, st.g.data(),
                      st.dg.data());
        extra_channels(rule, st);
        st.g_old = st.g;

        diff = 0;
        for (int key = 0; key < visits; ++key) {
            const int i = st.seq[key];
            const double da = update(rule, st, i, t == 0, w);
            if (i < n)
                diff += da;
        }
        diff = diff / n;
        if (sink.estimate)
            sink.estimate(std::span<const cplx>(st.x).first(N));
        if (sink.sweep)
            sink.sweep(t, diff);
        if (ctl) {
            // A NaN is rolled back by the next judge while there is a state to go
            // back to and a smaller step to retry with; otherwise the solve fails.
            if (std::isnan(diff) && !can_roll_back(*ctl, snap)) {
                ++t;
                break;
            }
            continue;
        }
        // Strict: diff equal to eps goes on. An infinite diff is not NaN and goes on too.
        if (eps > diff || std::isnan(diff)) {
            if (learn && eps > diff && !learn_settled(*learn->st))
                continue;
            converged = eps > diff;
            ++t;
            break;
        }
    }
    if (ctl && std::isnan(diff) && can_roll_back(*ctl, snap)) {
        // The sweeps ran out on a sweep that turned NaN: keep the state before it.
        restore_sweep(snap, st.x, st.c, st.r, st.sig, st.g, st.o, st.v);
        diff = ctl->diff_prev;
    }
    if (st.x.data() != a.data())
        std::copy_n(st.x.begin(), N, a.begin());
    if (std::isnan(diff) && sink.fail)
        sink.fail();
    if (stats)
        *stats = SolveStats{t, diff, std::isnan(diff), converged};
}

}  // namespace velmora
