// The plain update rule: unknown i sees the measurements its column of F lists.

#include "cgamp.hpp"

#include "cgamp_driver.hpp"
#include "cgb.hpp"
#include "channel_batch.hpp"
#include "ieee_arithmetic.hpp"
#include "modulus.hpp"
#include "pseudo_observation.hpp"

#include <cassert>
#include <vector>

namespace velmora {
namespace {

using cplx = std::complex<double>;

struct PlainRule {
    PatternView F;
    const double* y;
    const SolverSettings& s;
};

void project(const PlainRule& p, SweepState& st) { project_pattern(p.F, st.x, st.c, st.o, st.v); }

void extra_channels(const PlainRule&, SweepState&) {}

// Out of line: inlined into the sweep loop, its gather and refresh loops spill
// their pointers for want of registers.
[[gnu::noinline]] double update(const PlainRule& p, SweepState& st, int i, bool first, Damping w)
{
    const int* const row = p.F.ir.data();
    const int lo = p.F.jc[i], hi = p.F.jc[i + 1];
    cplx* const x = st.x.data();
    double* const c = st.c.data();
    cplx* const o = st.o.data();
    double* const v = st.v.data();
    cplx* const g = st.g.data();
    const cplx* const g_old = st.g_old.data();
    double* const dg = st.dg.data();
    const double vnf = p.s.vnf;
    const cplx a_old = x[i];
    const double c_old = c[i];

    // g holds the values refreshed by the unknowns already visited.
    // dg_proj = -sum dg, accumulated from +0 so that an empty column gives
    // +0 and an infinite sig, not -0 and a floored one.
    cplx g_proj{0, 0};
    double dg_proj = 0;
    for (int idx = lo; idx < hi; ++idx) {
        g_proj += g[row[idx]];
        dg_proj -= dg[row[idx]];
    }

    update_pseudo_observation(first, w, dg_proj, g_proj, a_old, vnf, st.sig[i], st.r[i]);

    prior(st.r[i], st.sig[i], std::span<const double, 3>(p.s.p_prms), vnf, x[i], c[i]);

    const cplx da = x[i] - a_old;
    const double dc = c[i] - c_old;
    for (int idx = lo; idx < hi; ++idx) {
        const int mu = row[idx];
        const double v_old = v[mu];
        v[mu] += dc;
        // The refresh corrects with the snapshot g_old, not the live g.
        o[mu] += da - (v[mu] - v_old) * g_old[mu];
    }
    // After all of the column's o and v: a row listed twice is evaluated on its
    // final values, as the last of its in-order evaluations would be.
    channel_rows(std::span<const int>(row + lo, row + hi), p.y, o, v, p.s.delta, vnf, g, dg);
    return modulus(da);
}

}  // namespace

void cgamp(const PatternView& F, std::span<const double> y, const SolverSettings& s,
           std::uint32_t seed, const SweepSink& sink, RandomSource& rng,
           std::span<std::complex<double>> a, SolveStats* stats, StepControl* ctl,
           SweepLearn* learn)
{
    const std::size_t M = F.m > 0 ? static_cast<std::size_t>(F.m) : 0;
    const std::size_t N = F.n > 0 ? static_cast<std::size_t>(F.n) : 0;
    assert(y.size() >= M && a.size() >= N);
    SolverSettings sw = sweep_settings(s, learn);
    PlainRule rule{F, y.data(), sw};
    SweepState st = sweep_state(a.first(N), M);
    run_sweeps(rule, st, y.first(M), F.n, sw, seed, sink, rng, a, stats, ctl, learn);
}

}  // namespace velmora
