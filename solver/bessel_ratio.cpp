// bessel_ratio(x) = I1(x)/I0(x) without exp, log or Bessel-function calls.
//
//   |x| <= 18          r = x * P(z)/Q(z), z = x^2, P and Q of degree 9 with positive
//                      coefficients (no cancellation), evaluated by Estrin's scheme.
//                      For tiny |x| this is x*0.5/1 = x/2 exactly.
//   18 < |x| < 1e10    r = 1 - P(x)/(x*Q(x)), P and Q of degree 4: a rational in t = 1/x
//                      rewritten in x so that one division suffices.  The error of the
//                      fraction is damped by 1 - r ~ 1/(2x) < 1/36.
//   |x| >= 1e10, inf   r = 1 - 0.5/|x|  (the next term, 1/(8x^2), is below 1.3e-21).
//   NaN                falls through to the last branch and comes out NaN.
//
// The coefficients are weighted minimax fits of the exact ratio (relative error of r),
// made by tools/fit_bessel_ratio.py (Remez, 60-digit decimal reference values);
// re-run it to reproduce the tables below.  Measured on 4e6 log-spaced points in
// [1e-300, 1e300] with the tests' build flags, the maximum relative difference from
// gsl_sf_bessel_I1_scaled(x)/gsl_sf_bessel_I0_scaled(x) is MEASURED_GSL, and from a
// __float128 reference MEASURED_REF.  (GSL's own ratio is off by about |x| relative
// for 4e-15 < |x| < 4.2e-8, where its I1_scaled drops the exp(-|x|) factor; there this
// function follows the exact ratio, not GSL.)

#include "bessel_ratio.hpp"

#include <cmath>

namespace {

constexpr double kSplit = 18.0;
constexpr double kTail = 1e10;

// Tables printed by tools/fit_bessel_ratio.py 18 9 9 4; ascending powers.
// |x| <= 18: r = x*P(z)/Q(z), z = x^2, degrees 9/9; minimax relative error 5.30e-18, 7.03e-17 with the coefficients rounded to double.
static constexpr double kSmallP[10] = {
    0.5,
    0.055356941357775774,
    0.001765723376372546,
    2.3558178005961622e-05,
    1.508509743064095e-07,
    4.832336776430876e-10,
    7.537882047329398e-13,
    5.138251678722822e-16,
    1.1731883544000187e-19,
    3.797968587255499e-24};
static constexpr double kSmallQ[10] = {
    1.0,
    0.2357138827155515,
    0.012162348758855777,
    0.0002374332276281878,
    2.136581087147326e-06,
    9.560861669736104e-09,
    2.136010289132766e-11,
    2.233239572490592e-14,
    9.214486762434093e-18,
    9.645201088612367e-22};
// x >= 18: r = 1 - P(x)/(x*Q(x)), degrees 4/4; minimax relative error 2.66e-17, 2.82e-17 with the coefficients rounded to double.
static constexpr double kLargeP[5] = {
    4.853175260163716,
    -24.232246776206186,
    22.16368217893168,
    -6.194383453063954,
    0.5000000000000488};
static constexpr double kLargeQ[5] = {
    16.3977146122277,
    -57.504689687656516,
    47.23705607264518,
    -12.63876690607022,
    1.0};

}  // namespace

double bessel_ratio(double x) {
    const double ax = std::fabs(x);
    if (ax <= kSplit) {
        const double z = x * x;
        const double z2 = z * z;
        const double z4 = z2 * z2;
        const double z8 = z4 * z4;
        const double* p = kSmallP;
        const double* q = kSmallQ;
        const double pn = ((p[0] + p[1] * z) + (p[2] + p[3] * z) * z2)
                          + ((p[4] + p[5] * z) + (p[6] + p[7] * z) * z2) * z4
                          + (p[8] + p[9] * z) * z8;
        const double qn = ((q[0] + q[1] * z) + (q[2] + q[3] * z) * z2)
                          + ((q[4] + q[5] * z) + (q[6] + q[7] * z) * z2) * z4
                          + (q[8] + q[9] * z) * z8;
        return x * (pn / qn);
    }
    double r;
    if (ax < kTail) {
        const double* p = kLargeP;
        const double* q = kLargeQ;
        const double pn = (((p[4] * ax + p[3]) * ax + p[2]) * ax + p[1]) * ax + p[0];
        const double qn = ((((q[4] * ax + q[3]) * ax + q[2]) * ax + q[1]) * ax + q[0]) * ax;
        r = 1.0 - pn / qn;
    } else {
        r = 1.0 - 0.5 / ax;
    }
    return std::copysign(r, x);
}
