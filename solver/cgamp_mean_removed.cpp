#include "cgamp_mean_removed.hpp"

#include "cgb.hpp"
#include "channel_batch.hpp"
#include "cpr.hpp"
#include "ieee_arithmetic.hpp"
#include "modulus.hpp"
#include "pseudo_observation.hpp"
#include "step_control.hpp"
#include "sweep_snapshot.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;

// The Gaussian channel of the tie measurement 0 = z + w, w ~ CN(0, delta).
void tie_channel(cplx o, double v, double delta, cplx& g, double& dg)
{
    g = -o / (v + delta);
    dg = -1 / (v + delta);
}

}  // namespace

void cgamp_mean_removed(const PatternView& F, std::span<const double> y, const SolverSettings& s,
                        RandomSource& rng, std::uint32_t seed, const SweepSink& sink,
                        std::span<std::complex<double>> a, SolveStats& stats, StepControl& ctl)
{
    const int n = F.n, m = F.m;
    const std::size_t M = m > 0 ? static_cast<std::size_t>(m) : 0;
    const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
    assert(y.size() >= M && a.size() >= N);
    const double delta = s.delta, eps = s.eps, vnf = s.vnf;
    const std::span<const double, 3> p_prms(s.p_prms);
    const int t_max = s.t_max;
    double damp = s.damp;
    const int* const col = F.jc.data();
    const int* const row = F.ir.data();
    const double mu_f = M * N > 0 ? static_cast<double>(col[n]) / (static_cast<double>(M) * N) : 0;
    const double lam = mean_tie;

    // Index N of the unknowns is s, index M of the measurements the tie.
    std::vector<cplx> x(a.begin(), a.begin() + n), o(M + 1), g(M + 1),
        g_old(M + 1), r(N + 1);
    std::vector<double> v(M + 1), dg(M + 1), sig(N + 1), c(N + 1, cgamp_c_init), coef(M, -mu_f);
    std::vector<int> seq(N + 1);
    x.push_back(std::accumulate(x.begin(), x.end(), cplx{0, 0}));
    c[N] = cgamp_c_init * n;

    rng.state = seed;
    const double* const yy = y.data();

    SweepSnapshot snap;
    double diff = 0;
    bool converged = false;
    int t = 0;
    for (; t < t_max; ++t) {
        std::iota(seq.begin(), seq.end(), 0);
        sort_rand(rng, n + 1, seq);

        // o, v = F0 x + mu s, F0^2 c + mu^2 c_s, with F0 x = F x - mu sum x and
        // F0^2 c = (1 - 2 mu) F c + mu^2 sum c; the tie: lam (sum x - s), lam^2 (sum c + c_s).
        std::fill(o.begin(), o.end(), cplx{0, 0});
        std::fill(v.begin(), v.end(), 0.0);
        cplx sx{0, 0};
        double sc = 0;
        for (int i = 0; i < n; ++i) {
            for (int idx = col[i]; idx < col[i + 1]; ++idx) {
                o[row[idx]] += x[i];
                v[row[idx]] += c[i];
            }
            sx += x[i];
            sc += c[i];
        }
        for (std::size_t mu = 0; mu < M; ++mu) {
            o[mu] += mu_f * (x[N] - sx);
            v[mu] = (1 - 2 * mu_f) * v[mu] + mu_f * mu_f * (sc + c[N]);
        }
        o[M] = lam * (sx - x[N]);
        v[M] = lam * lam * (sc + c[N]);
        // The judge sees the magnitudes and the unknowns, not the tie and s.
        if (t > 0 && control_sweep(ctl, snap, {yy, M}, M, N, x, c, r, sig, g, o, v, diff, eps)) {
            converged = true;
            break;
        }
        if (t > 0 && ctl.opt.adapt)
            damp = 1 - ctl.step;
        const double undamp = ctl.opt.adapt && t > 0 ? ctl.step : 1 - damp;
        for (std::size_t mu = 0; mu <= M; ++mu)
            o[mu] -= v[mu] * g[mu];
        channel_batch(M, yy, o.data(), v.data(), delta, vnf, g.data(), dg.data());
        tie_channel(o[M], v[M], delta, g[M], dg[M]);
        g_old = g;

        diff = 0;
        for (int key = 0; key <= n; ++key) {
            const int i = seq[key];
            const bool is_s = i == n;
            // The column's entries: coef over the magnitudes, lam_i on the tie.
            if (is_s)
                std::fill(coef.begin(), coef.end(), mu_f);
            else
                for (int idx = col[i]; idx < col[i + 1]; ++idx)
                    coef[row[idx]] += 1;
            const double lam_i = is_s ? -lam : lam;

            cplx g_proj = lam_i * g[M];
            double dg_proj = -lam_i * lam_i * dg[M];
            for (std::size_t mu = 0; mu < M; ++mu) {
                g_proj += coef[mu] * g[mu];
                dg_proj -= coef[mu] * coef[mu] * dg[mu];
            }
            const cplx a_old = x[i];
            const double c_old = c[i];
            update_pseudo_observation(t == 0, damp, undamp, dg_proj, g_proj, a_old, vnf, sig[i], r[i]);
            if (is_s) {
                // Flat prior: the pseudo-observation is the posterior.
                x[i] = r[i];
                c[i] = sig[i];
            } else {
                prior(r[i], sig[i], p_prms, x[i], c[i], vnf);
            }

            const cplx da = x[i] - a_old;
            const double dc = c[i] - c_old;
            for (std::size_t mu = 0; mu < M; ++mu) {
                const double v_old = v[mu];
                v[mu] += coef[mu] * coef[mu] * dc;
                o[mu] += coef[mu] * da - (v[mu] - v_old) * g_old[mu];
            }
            channel_batch(M, yy, o.data(), v.data(), delta, vnf, g.data(), dg.data());
            const double vt_old = v[M];
            v[M] += lam_i * lam_i * dc;
            o[M] += lam_i * da - (v[M] - vt_old) * g_old[M];
            tie_channel(o[M], v[M], delta, g[M], dg[M]);

            if (is_s)
                std::fill(coef.begin(), coef.end(), -mu_f);
            else {
                for (int idx = col[i]; idx < col[i + 1]; ++idx)
                    coef[row[idx]] = -mu_f;
                diff += modulus(da);
            }
        }
        diff = diff / n;
        if (sink.estimate)
            sink.estimate(std::span<const cplx>(x).first(N));
        if (sink.sweep)
            sink.sweep(t, diff);
        if (std::isnan(diff) && !can_roll_back(ctl, snap)) {
            ++t;
            break;
        }
    }
    if (std::isnan(diff) && can_roll_back(ctl, snap)) {
        restore_sweep(snap, x, c, r, sig, g, o, v);
        diff = ctl.diff_prev;
    }
    std::copy_n(x.begin(), n, a.begin());
    if (std::isnan(diff) && sink.fail)
        sink.fail();
    stats = SolveStats{t, diff, std::isnan(diff), converged};
}

}  // namespace velmora
