#pragma once
// One row's parallel GAMP step on the mean-removed pattern, the products given.
//
// F = F0 + mu 1 1^T (mu = nnz / (m n)); as in the mean-removed sweep the common
// part is one more unknown s with a flat prior, the magnitudes see
// z = F0 x + mu s = F x - mu (1^T x) + mu s, and a Gaussian tie measurement
// 0 = lam (1^T x - s) + w, w ~ CN(0, delta), holds s to the sum of x.
// Variances are uniform: every |F0|^2 is taken as its mean mu (1 - mu), so
//   v  = mu (1 - mu) sum c + mu^2 c_s,        v_t = lam^2 (sum c + c_s),
//   o  = z - v g_prev,                        o_t = lam (sum x - s) - v_t g_t,prev,
//   g, dg = channel(y, o, v),                 g_t, dg_t = tie channel (o_t, v_t),
//   sig   = 1 / (mu (1 - mu) (-sum dg) + lam^2 (-dg_t)),
//   r_i   = xb_i + sig ((F^T g)_i - mu sum g + lam g_t),      x_i, c_i = prior(r_i, sig),
//   sig_s = 1 / (mu^2 (-sum dg) + lam^2 (-dg_t)),
//   s     = sb + sig_s (mu sum g - lam g_t),                  c_s = sig_s.
// Damping with step b (weight b on the new value) acts on everything a step
// carries forward: v, v_t, g, dg, g_t, dg_t, and the points xb, sb the
// pseudo-observations are taken around (xb = b x + (1 - b) xb_prev); without
// it on the measurement side and the common part, iterations stick. The first
// step of a start is undamped.

#include <complex>
#include <span>
#include <vector>

namespace velmora {

using cplx = std::complex<double>;

// One row's state: the estimate x, c, s, c_s with z = F x, and what the step
// that produced it carries forward.
struct RowGamp {
    std::vector<cplx> x, xb, z, g;  // n, n, m, m
    std::vector<double> c, dg;      // n, m
    cplx s{0, 0}, sb{0, 0}, gt{0, 0};
    double cs = 0, dgt = 0, v = 0, vt = 0;
    // The beliefs this state was made from, for learning the parameters: the
    // channel's o (m values, belief z ~ CN(o, v)) and the pseudo-observations
    // r ~ CN(x, sig) of the unknowns (n values, one sig for all).
    std::vector<cplx> o, r;
    double sig = 0;
};

// A state of n unknowns and m measurements at the start x0 with variance c0
// per unknown, s = sum x0 and c_s = n c0; z is left for the forward product.
void start_state(std::span<const cplx> x0, int m, double c0, RowGamp& A);

// The start's variance per unknown: the prior's E|x|^2 = rho (xm^2 + xv). A
// parallel step from a start much less certain than the prior shrinks every
// unknown towards 0 at once, and the cost rule then holds the collapse.
double start_variance(std::span<const double, 3> p_prms);

// The measurement half of a step from the accepted state A into C: v, g, dg,
// o and the tie, xb and sb (A's z must be F A.x). vbuf and obuf hold m values of
// work space.
void output_step(const RowGamp& A, std::span<const double> y, double mu_f, double b, bool first,
                 double delta, double vnf, std::span<double> vbuf, std::span<cplx> obuf,
                 RowGamp& C);

// The unknowns' half: C.x, C.c, C.s, C.cs, C.r, C.sig from C's g, dg, tie, xb, sb and
// q = F^T C.g. False (C.x left NaN) when a precision sum is not positive: the
// magnitude channel's -dg is negative where the posterior is wider than the
// belief, and a uniform sig floored at 0.1 vnf would freeze every unknown at
// once, so such a candidate is for the step control to reject.
bool input_step(std::span<const cplx> q, double mu_f, std::span<const double, 3> p_prms,
                double vnf, RowGamp& C);

}  // namespace velmora
