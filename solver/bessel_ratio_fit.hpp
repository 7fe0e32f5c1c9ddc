#pragma once

namespace velmora {

// The rational fits of I1(x)/I0(x) behind bessel_ratio, shared by the scalar
// ratio and its SIMD lanes (channel_batch.cpp); their forms are evaluated by
// bessel_ratio_forms-inl.hpp. See bessel_ratio.cpp for their error.

namespace bessel_ratio_fit {

// Interval ends: |x| <= low_end, <= mid_end, < tail_start, beyond.
constexpr double low_end = 3.0;
constexpr double mid_end = 18.0;
constexpr double tail_start = 1e10;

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

}  // namespace bessel_ratio_fit

}  // namespace velmora
