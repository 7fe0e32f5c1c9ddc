// bessel_ratio(x) = I1(x)/I0(x) without exp, log or Bessel-function calls.
//
//   |x| <= 3           r = x * P(z)/Q(z), z = x^2, P and Q of degree 5.
//   3 < |x| <= 18      r = x * P(z)/Q(z), z = x^2, P and Q of degree 9.
//                      In both, all coefficients are positive (no cancellation); the
//                      polynomials are evaluated by Estrin's scheme (short dependency
//                      chains).  For tiny |x| this is x*0.5/1 = x/2 exactly.
//   18 < |x| < 1e10    r = 1 - P(x)/(x*Q(x)), P and Q of degree 4: a rational in
//                      t = 1/x rewritten in x, so one division suffices.  The fraction's
//                      rounding error is damped by 1 - r ~ 1/(2x) < 1/36.
//   |x| >= 1e10, inf   r = 1 - 0.5/|x|  (the next term, 1/(8x^2), is below 1.3e-21 of r).
//   NaN                fails every comparison, falls through to the last branch: NaN.
//
// The coefficients are weighted minimax fits of the exact ratio (relative error of r),
// computed by tools/fit_bessel_ratio.py (Remez exchange, 60-digit reference values);
// re-running it prints the tables in bessel_ratio_fit.hpp unchanged.  Measured on 4e6 log-spaced points
// in [1e-300, 1e300] plus 3e6 uniform points in each of several intervals of [0, 1e5]:
// the maximum relative difference from gsl_sf_bessel_I1_scaled(x)/gsl_sf_bessel_I0_scaled(x)
// is 1.4e-15 (near x = 18.6 and 17.7, where GSL's own error is ~9e-16), and from a
// __float128 reference 7.5e-16 (|x| <= 18) and 1.0e-16 (|x| > 18).
// Exception: for 4e-15 < |x| < 4.2e-8 GSL's ratio itself is off by ~|x| relative (its
// I1_scaled returns x/2 there, without the exp(-|x|) factor); this function follows the
// exact ratio x/2 - x^3/16, not GSL.

#include "bessel_ratio.hpp"

#include "bessel_ratio_fit.hpp"
#include "ieee_arithmetic.hpp"

#include <cmath>

namespace velmora {

namespace {
#include "bessel_ratio_forms-inl.hpp"
}  // namespace

double bessel_ratio(double x) {
    using namespace bessel_ratio_fit;
    const auto k = [](double c) { return c; };
    const double ax = std::fabs(x);
    if (ax <= low_end) {  // also +-0 and subnormals
        const double z = x * x;
        const double z2 = z * z;
        const double z4 = z2 * z2;
        return x * (low_poly(kLowP, z, z2, z4, k) / low_poly(kLowQ, z, z2, z4, k));
    }
    if (ax <= mid_end) {
        const double z = x * x;
        const double z2 = z * z;
        const double z4 = z2 * z2;
        const double z8 = z4 * z4;
        return x * (mid_poly(kMidP, z, z2, z4, z8, k) / mid_poly(kMidQ, z, z2, z4, z8, k));
    }
    double r;
    if (ax < tail_start)
        r = 1.0 - high_num(ax, k) / high_den(ax, k);
    else
        r = 1.0 - 0.5 / ax;
    return std::copysign(r, x);
}

}  // namespace velmora
