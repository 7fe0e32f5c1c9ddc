// The mean-removed update rule: every unknown sees every measurement through
// the augmented matrix, and s (index n) the magnitudes and the tie.

#include "cgamp_mean_removed.hpp"

#include "cgamp_driver.hpp"
#include "cgb.hpp"
#include "channel_batch.hpp"
#include "ieee_arithmetic.hpp"
#include "modulus.hpp"
#include "pseudo_observation.hpp"

#include <algorithm>
#include <cassert>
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

// Index n of the unknowns is s, index M of the measurements the tie.
struct MeanRemovedRule {
    PatternView F;
    const double* y;
    const SolverSettings& s;
    std::size_t M;
    double mu_f;  // nnz / (m n): the pattern's mean
    double lam;   // the tie's weight
    // Column i of the augmented matrix over the magnitudes while i is visited,
    // -mu_f everywhere between visits.
    std::vector<double> coef;
    std::vector<cplx> x;  // the n unknowns, then s
};

// o, v = F0 x + mu s, F0^2 c + mu^2 c_s, with F0 x = F x - mu sum x and
// F0^2 c = (1 - 2 mu) F c + mu^2 sum c; the tie: lam (sum x - s), lam^2 (sum c + c_s).
void project(const MeanRemovedRule& p, SweepState& st)
{
    const int n = p.F.n;
    const std::size_t M = p.M, N = static_cast<std::size_t>(n);
    const double mu_f = p.mu_f, lam = p.lam;
    const std::span<const cplx> x = st.x;
    const std::span<const double> c = st.c;
    project_pattern(p.F, x, c, st.o, st.v);
    cplx sx{0, 0};
    double sc = 0;
    for (int i = 0; i < n; ++i) {
        sx += x[i];
        sc += c[i];
    }
    for (std::size_t mu = 0; mu < M; ++mu) {
        st.o[mu] += mu_f * (x[N] - sx);
        st.v[mu] = (1 - 2 * mu_f) * st.v[mu] + mu_f * mu_f * (sc + c[N]);
    }
    st.o[M] = lam * (sx - x[N]);
    st.v[M] = lam * lam * (sc + c[N]);
}

void extra_channels(const MeanRemovedRule& p, SweepState& st)
{
    tie_channel(st.o[p.M], st.v[p.M], p.s.delta, st.g[p.M], st.dg[p.M]);
}

// Out of line, as the plain rule's (cgamp.cpp).
[[gnu::noinline]] double update(MeanRemovedRule& p, SweepState& st, int i, bool first, Damping w)
{
    const int n = p.F.n;
    const std::size_t M = p.M;
    const int* const col = p.F.jc.data();
    const int* const row = p.F.ir.data();
    const double mu_f = p.mu_f, lam = p.lam, delta = p.s.delta, vnf = p.s.vnf;
    std::vector<double>& coef = p.coef;
    const std::span<cplx> x = st.x;
    std::vector<double>& c = st.c;
    std::vector<cplx>& o = st.o;
    std::vector<double>& v = st.v;
    std::vector<cplx>& g = st.g;
    const std::vector<cplx>& g_old = st.g_old;
    std::vector<double>& dg = st.dg;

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
    update_pseudo_observation(first, w, dg_proj, g_proj, a_old, vnf, st.sig[i], st.r[i]);
    if (is_s) {
        // Flat prior: the pseudo-observation is the posterior.
        x[i] = st.r[i];
        c[i] = st.sig[i];
    } else {
        prior(st.r[i], st.sig[i], std::span<const double, 3>(p.s.p_prms), vnf, x[i], c[i]);
    }

    const cplx da = x[i] - a_old;
    const double dc = c[i] - c_old;
    for (std::size_t mu = 0; mu < M; ++mu) {
        const double v_old = v[mu];
        v[mu] += coef[mu] * coef[mu] * dc;
        o[mu] += coef[mu] * da - (v[mu] - v_old) * g_old[mu];
    }
    channel_batch(M, p.y, o.data(), v.data(), delta, vnf, g.data(), dg.data());
    const double vt_old = v[M];
    v[M] += lam_i * lam_i * dc;
    o[M] += lam_i * da - (v[M] - vt_old) * g_old[M];
    tie_channel(o[M], v[M], delta, g[M], dg[M]);

    if (is_s)
        std::fill(coef.begin(), coef.end(), -mu_f);
    else
        for (int idx = col[i]; idx < col[i + 1]; ++idx)
            coef[row[idx]] = -mu_f;
    return modulus(da);
}

}  // namespace

void cgamp_mean_removed(const PatternView& F, std::span<const double> y, const SolverSettings& s,
                        std::uint32_t seed, const SweepSink& sink, RandomSource& rng,
                        std::span<std::complex<double>> a, SolveStats* stats, StepControl* ctl,
                        SweepLearn* learn)
{
    const int n = F.n, m = F.m;
    const std::size_t M = m > 0 ? static_cast<std::size_t>(m) : 0;
    const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
    assert(y.size() >= M && a.size() >= N);
    const double mu_f =
        M * N > 0 ? static_cast<double>(F.jc[n]) / (static_cast<double>(M) * N) : 0;

    SolverSettings sw = sweep_settings(s, learn);
    MeanRemovedRule rule{F, y.data(), sw, M, mu_f, mean_tie, std::vector<double>(M, -mu_f),
                         std::vector<cplx>(a.begin(), a.begin() + n)};
    rule.x.push_back(std::accumulate(rule.x.begin(), rule.x.end(), cplx{0, 0}));
    SweepState st = sweep_state(rule.x, M + 1);
    st.c[N] = cgamp_c_init * n;
    run_sweeps(rule, st, y.first(M), n, sw, seed, sink, rng, a, stats, ctl, learn);
}

}  // namespace velmora
