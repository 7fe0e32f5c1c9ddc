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
// re-running it prints the tables below unchanged.  Measured on 4e6 log-spaced points
// in [1e-300, 1e300] plus 3e6 uniform points in each of several intervals of [0, 1e5]:
// the maximum relative difference from gsl_sf_bessel_I1_scaled(x)/gsl_sf_bessel_I0_scaled(x)
// is 1.4e-15 (near x = 18.6 and 17.7, where GSL's own error is ~9e-16), and from a
// __float128 reference 7.5e-16 (|x| <= 18) and 1.0e-16 (|x| > 18).
// Exception: for 4e-15 < |x| < 4.2e-8 GSL's ratio itself is off by ~|x| relative (its
// I1_scaled returns x/2 there, without the exp(-|x|) factor); this function follows the
// exact ratio x/2 - x^3/16, not GSL.

#include "bessel_ratio.hpp"

#include <cmath>

namespace {

constexpr double kLowEnd = 3.0;
constexpr double kMidEnd = 18.0;
constexpr double kTailStart = 1e10;

// Tables printed by tools/fit_bessel_ratio.py; ascending powers.
// 0 <= |x| <= 3: r = x*P(z)/Q(z), z = x^2, degrees 5/5; minimax relative
// error 4.94e-20, 6.22e-18 with the coefficients rounded to double.
constexpr double kLowP[6] = {
    0.5,
    0.051034224698455005,
    0.0013158476001934082,
    1.1288453819406062e-05,
    2.9536050296072456e-08,
    1.119253490012263e-11};
constexpr double kLowQ[6] = {
    1.0,
    0.22706844939691,
    0.010181918041667242,
    0.00014545313374490635,
    6.984575359493639e-07,
    8.277107592157462e-10};
// 3 <= |x| <= 18: r = x*P(z)/Q(z), z = x^2, degrees 9/9; minimax relative
// error 1.51e-18, 2.48e-17 with the coefficients rounded to double.
constexpr double kMidP[10] = {
    0.4999999999998735,
    0.05529451566043702,
    0.0017589562311180423,
    2.3353237543489936e-05,
    1.48370255974836e-07,
    4.697715061805777e-10,
    7.208800459149909e-13,
    4.808079132210234e-16,
    1.0681235213967412e-19,
    3.346646794910909e-24};
constexpr double kMidQ[10] = {
    1.0,
    0.2355890313206829,
    0.012133208044059941,
    0.00023598182806165894,
    2.11023390234335e-06,
    9.352309258315323e-09,
    2.0605437230907057e-11,
    2.1138091315315212e-14,
    8.510174486991331e-18,
    8.644102784157487e-22};
// |x| > 18: r = 1 - P(x)/(x*Q(x)), degrees 4/4; minimax relative error
// 2.66e-17, 2.82e-17 with the coefficients rounded to double.
constexpr double kHighP[5] = {
    4.853175260163716,
    -24.232246776206186,
    22.16368217893168,
    -6.194383453063954,
    0.5000000000000488};
constexpr double kHighQ[5] = {
    16.3977146122277,
    -57.504689687656516,
    47.23705607264518,
    -12.63876690607022,
    1.0};

}  // namespace

double bessel_ratio(double x) {
    const double ax = std::fabs(x);
    if (ax <= kLowEnd) {  // also +-0 and subnormals
        const double* p = kLowP;
        const double* q = kLowQ;
        const double z = x * x;
        const double z2 = z * z;
        const double z4 = z2 * z2;
        const double pz = (p[0] + p[1] * z) + (p[2] + p[3] * z) * z2 + (p[4] + p[5] * z) * z4;
        const double qz = (q[0] + q[1] * z) + (q[2] + q[3] * z) * z2 + (q[4] + q[5] * z) * z4;
        return x * (pz / qz);
    }
    if (ax <= kMidEnd) {
        const double* p = kMidP;
        const double* q = kMidQ;
        const double z = x * x;
        const double z2 = z * z;
        const double z4 = z2 * z2;
        const double z8 = z4 * z4;
        const double pz = ((p[0] + p[1] * z) + (p[2] + p[3] * z) * z2)
                          + ((p[4] + p[5] * z) + (p[6] + p[7] * z) * z2) * z4
                          + (p[8] + p[9] * z) * z8;
        const double qz = ((q[0] + q[1] * z) + (q[2] + q[3] * z) * z2)
                          + ((q[4] + q[5] * z) + (q[6] + q[7] * z) * z2) * z4
                          + (q[8] + q[9] * z) * z8;
        return x * (pz / qz);
    }
    double r;
    if (ax < kTailStart) {
        const double* p = kHighP;
        const double* q = kHighQ;
        const double px = (((p[4] * ax + p[3]) * ax + p[2]) * ax + p[1]) * ax + p[0];
        const double qx = ((((q[4] * ax + q[3]) * ax + q[2]) * ax + q[1]) * ax + q[0]) * ax;
        r = 1.0 - px / qx;
    } else {
        r = 1.0 - 0.5 / ax;
    }
    return std::copysign(r, x);
}
