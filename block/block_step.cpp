/*
 * Advances one row by a parallel step in two halves with a matrix product between them.
 * output_step derives the measurement side of candidate C from accepted state A, the caller forms
 * q from C.g, and input_step completes the estimate. C.z must then be computed from C.x before C
 * can take A's place. A is only read, so a rejected candidate can be made again from it with a
 * smaller step.
 */
#include "block_step.hpp"

#include "cgamp.hpp"
#include "cgamp_mean_removed.hpp"
#include "cgb.hpp"
#include "channel_batch.hpp"
#include "ieee_arithmetic.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace velmora {

namespace {

// Weight b on the new value; the old one alone where b is 0.
template <class T>
T blend(double b, T fresh, T old)
{
    return b * fresh + (1 - b) * old;
}

}  // namespace

double start_variance(std::span<const double, 3> p_prms)
{
    const double e = p_prms[0] * (p_prms[1] * p_prms[1] + p_prms[2]);
    // A zero, NaN or overflowing prior variance falls back to the fixed start. For example, rho
    // 0.5 with xm 1 and xv 1 gives 0.5 * (1 + 1) = 1.
    return e > 0 && std::isfinite(e) ? e : cgamp_c_init;
}

void start_state(std::span<const cplx> x0, int m, double c0, RowGamp& A)
{
    const std::size_t n = x0.size(), M = static_cast<std::size_t>(m);
    A.x.assign(x0.begin(), x0.end());
    A.xb = A.x;
    A.c.assign(n, c0);
    A.z.assign(M, cplx{0, 0});
    A.g.assign(M, cplx{0, 0});
    A.dg.assign(M, 0.0);
    A.s = std::accumulate(A.x.begin(), A.x.end(), cplx{0, 0});
    A.sb = A.s;
    A.cs = c0 * static_cast<double>(n);
    A.gt = 0;
    A.dgt = 0;
    A.v = 0;
    A.vt = 0;
}

void output_step(const RowGamp& A, std::span<const double> y, double mu_f, double b, bool first,
                 double delta, double vnf, std::span<double> vbuf, std::span<cplx> obuf,
                 RowGamp& C)
{
    const std::size_t n = A.x.size(), m = A.z.size();
    const double lam = mean_tie;
    const cplx sx = std::accumulate(A.x.begin(), A.x.end(), cplx{0, 0});
    const double sc = std::accumulate(A.c.begin(), A.c.end(), 0.0);
    const double v_new = mu_f * (1 - mu_f) * sc + mu_f * mu_f * A.cs;
    const double vt_new = lam * lam * (sc + A.cs);
    // At a start A.v is a placeholder 0; blending with it at b = 0.3 would leave just 30 % of the
    // variance.
    C.v = first ? v_new : blend(b, v_new, A.v);
    C.vt = first ? vt_new : blend(b, vt_new, A.vt);

    // The Onsager term takes the g that produced A (0 at a start).
    const cplx shift = mu_f * (A.s - sx);
    for (std::size_t mu = 0; mu < m; ++mu) {
        // A.z is the plain F x, so the shift swaps its common part mu_f * sx for mu_f * s without
        // a product by F0.
        obuf[mu] = A.z[mu] + shift - C.v * A.g[mu];
        vbuf[mu] = C.v;
    }
    C.g.resize(m);
    C.dg.resize(m);
    channel_batch(m, y.data(), obuf.data(), vbuf.data(), delta, vnf, C.g.data(), C.dg.data());
    C.o.assign(obuf.begin(), obuf.begin() + static_cast<std::ptrdiff_t>(m));
    // The tie's Gaussian channel, 0 = z + w.
    const cplx ot = lam * (sx - A.s) - C.vt * A.gt;
    const cplx gt = -ot / (C.vt + delta);
    const double dgt = -1 / (C.vt + delta);
    C.xb.resize(n);
    if (first) {
        C.gt = gt;
        C.dgt = dgt;
        C.xb = A.x;
        C.sb = A.s;
        return;
    }
    for (std::size_t mu = 0; mu < m; ++mu) {
        // Damped before the caller multiplies by F^T, so q carries the same damping as the sum of
        // g taken in input_step.
        C.g[mu] = blend(b, C.g[mu], A.g[mu]);
        C.dg[mu] = blend(b, C.dg[mu], A.dg[mu]);
    }
    C.gt = blend(b, gt, A.gt);
    C.dgt = blend(b, dgt, A.dgt);
    for (std::size_t i = 0; i < n; ++i)
        C.xb[i] = blend(b, A.x[i], A.xb[i]);
    C.sb = blend(b, A.s, A.sb);
}

bool input_step(std::span<const cplx> q, double mu_f, std::span<const double, 3> p_prms,
                double vnf, RowGamp& C)
{
    const std::size_t n = C.xb.size();
    const double lam = mean_tie;
    const cplx sg = std::accumulate(C.g.begin(), C.g.end(), cplx{0, 0});
    // sum max(-dg, 0): a measurement whose posterior is wider than its belief
    // (-dg < 0, as near a fit when v falls below the noise) adds no precision
    // rather than taking some away from every unknown at once.
    double sdg = 0;
    for (const double d : C.dg)
        sdg += d < 0 ? -d : 0.0;
    // C.dgt is negative, so subtracting its term adds precision. Without the tie, mu_f 0.5 and sdg
    // 2 give sig = 1 / (0.25 * 2) = 2.
    const double sig = 1 / (mu_f * (1 - mu_f) * sdg - lam * lam * C.dgt);
    const double sig_s = 1 / (mu_f * mu_f * sdg - lam * lam * C.dgt);
    C.x.resize(n);
    C.c.resize(n);
    C.r.resize(n);
    C.sig = sig;
    // The negated comparisons catch NaN as well as zero and negative values. The NaN estimate
    // makes the mean change non-finite, by which the block's step control rejects the candidate.
    if (!(sig > 0) || !(sig_s > 0) || !std::isfinite(sig) || !std::isfinite(sig_s)) {
        std::fill(C.x.begin(), C.x.end(), cplx{NAN, NAN});
        return false;
    }
    const cplx common = lam * C.gt - mu_f * sg;
    for (std::size_t i = 0; i < n; ++i) {
        C.r[i] = C.xb[i] + sig * (q[i] + common);
        prior(C.r[i], sig, p_prms, vnf, C.x[i], C.c[i]);
    }
    // The signs are the reverse of those in common, because s enters both z and the tie with the
    // opposite sign to the sum of x.
    C.s = C.sb + sig_s * (mu_f * sg - lam * C.gt);
    C.cs = sig_s;
    return true;
}

}  // namespace velmora
