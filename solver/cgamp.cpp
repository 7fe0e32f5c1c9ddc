#include "cgamp.hpp"

#include "cgb.hpp"
#include "channel_batch.hpp"
#include "ieee_arithmetic.hpp"
#include "modulus.hpp"
#include "pseudo_observation.hpp"
#include "step_control.hpp"
#include "sweep_snapshot.hpp"

#include <cassert>
#include <cmath>
#include <numeric>
#include <vector>

namespace velmora {

void cgamp(const PatternView& F, std::span<const double> y, const SolverSettings& s,
           RandomSource& rng, std::uint32_t seed, const SweepSink& sink,
           std::span<std::complex<double>> a, SolveStats* stats, StepControl* ctl)
{
    using cplx = std::complex<double>;
    const int n = F.n, m = F.m;
    const std::size_t M = m > 0 ? static_cast<std::size_t>(m) : 0;
    const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
    assert(y.size() >= M && a.size() >= N);
    const double delta = s.delta, eps = s.eps, vnf = s.vnf;
    const std::span<const double, 3> p_prms(s.p_prms);
    const int t_max = s.t_max;
    double damp = s.damp;

    // Work arrays live for this call only and are allocated once, outside the sweeps.
    std::vector<cplx> o(M), g(M, cplx{0, 0}), g_old(M);
    std::vector<double> v(M), dg(M);
    std::vector<cplx> r(N);
    std::vector<double> sig(N), c(N, cgamp_c_init);
    std::vector<int> seq(N);

    rng.state = seed;

    const double* const yy = y.data();
    cplx* const x = a.data();
    const int* const col = F.jc.data();
    const int* const row = F.ir.data();
    double undamp = 1 - damp;

    SweepSnapshot snap;
    const std::span<cplx> xs(x, N);

    double diff = 0;
    bool converged = false;
    int t = 0;
    for (; t < t_max; ++t) {
        std::iota(seq.begin(), seq.end(), 0);
        sort_rand(rng, n, seq);

        // o, v = F a, F c (the full projection), then the Onsager term with the g
        // of the previous sweep (0 in sweep 0).
        std::fill(o.begin(), o.end(), cplx{0, 0});
        std::fill(v.begin(), v.end(), 0.0);
        for (int i = 0; i < n; ++i) {
            const cplx xi = x[i];
            const double ci = c[i];
            for (int idx = col[i]; idx < col[i + 1]; ++idx) {
                o[row[idx]] += xi;
                v[row[idx]] += ci;
            }
        }
        // o, v are F x, F c of the state the last sweep left: judge that sweep.
        if (ctl && t > 0 &&
            control_sweep(*ctl, snap, {yy, M}, M, N, xs, c, r, sig, g, o, v, diff, eps)) {
            converged = true;
            break;
        }
        if (ctl && t > 0 && ctl->opt.adapt) {
            damp = 1 - ctl->step;
            undamp = ctl->step;
        }
        for (std::size_t mu = 0; mu < M; ++mu)
            o[mu] -= v[mu] * g[mu];
        channel_batch(M, yy, o.data(), v.data(), delta, vnf, g.data(), dg.data());
        g_old = g;

        diff = 0;
        for (int key = 0; key < n; ++key) {
            const int i = seq[key];
            const cplx a_old = x[i];
            const double c_old = c[i];
            const int lo = col[i], hi = col[i + 1];

            // g holds the values refreshed by the unknowns already visited.
            // dg_proj = -sum dg, accumulated from +0 so that an empty column gives
            // +0 and an infinite sig, not -0 and a floored one.
            cplx g_proj{0, 0};
            double dg_proj = 0;
            for (int idx = lo; idx < hi; ++idx) {
                g_proj += g[row[idx]];
                dg_proj -= dg[row[idx]];
            }

            update_pseudo_observation(t == 0, damp, undamp, dg_proj, g_proj, a_old, vnf, sig[i], r[i]);

            prior(r[i], sig[i], p_prms, x[i], c[i], vnf);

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
            channel_rows(std::span<const int>(row + lo, row + hi), yy, o.data(), v.data(), delta,
                         vnf, g.data(), dg.data());
            diff += modulus(da);
        }
        diff = diff / n;
        if (sink.estimate)
            sink.estimate(xs);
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
            converged = eps > diff;
            ++t;
            break;
        }
    }
    if (ctl && std::isnan(diff) && can_roll_back(*ctl, snap)) {
        // The sweeps ran out on a sweep that turned NaN: keep the state before it.
        restore_sweep(snap, xs, c, r, sig, g, o, v);
        diff = ctl->diff_prev;
    }
    if (std::isnan(diff) && sink.fail)
        sink.fail();
    if (stats)
        *stats = SolveStats{t, diff, std::isnan(diff), converged};
}

}  // namespace velmora
