#pragma once
// Euclidean norms that survive the edges of a double. A plain sum of squares
// underflows to 0 once the entries fall below about 1e-162 and overflows past
// about 1e154, although the norm itself is representable far beyond both.
//
// Every caller first forms the plain sum, as the algorithm always has, and
// keeps it when it is safe (plain_sum_safe): results on ordinary scales stay
// bit for bit what they were. Only where the plain sum is not safe is the norm
// recomputed with scaling, as LAPACK's dnrm2 does: max |v| times the root of the
// sum of (v / max |v|)^2, whose terms lie in [0, 1].

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <span>

namespace velmora {

// Below this a plain sum of squares may have lost terms to underflow: each lost
// term is under 2^-1074, so at 2^-970 (about 1e-292) or more m terms cost at most
// m 2^-104 of the sum, far below one rounding.
inline constexpr double plain_sum_floor = DBL_MIN / DBL_EPSILON;

// A plain sum of squares that can be trusted as it is: normal, well above the
// underflow, and finite. A NaN is kept too: no scaling makes it a number, and
// the NaN the plain arithmetic gives is the one reports have always shown.
inline bool plain_sum_safe(double sum)
{
    return std::isnan(sum) || (sum >= plain_sum_floor && sum < HUGE_VAL);
}

// sqrt(sum_k term(k)^2) over k = 0 .. count - 1, scaled; term is called twice per
// k and must give the same value both times. NaN when a term is NaN, +inf when
// one is infinite.
template <class Term>
double scaled_norm(std::size_t count, Term term)
{
    double big = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double a = std::fabs(term(k));
        if (std::isnan(a))
            return std::numeric_limits<double>::quiet_NaN();
        big = a > big ? a : big;
    }
    if (big == 0 || big == HUGE_VAL)
        return big;
    double ssq = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double q = term(k) / big;
        ssq += q * q;
    }
    return big * std::sqrt(ssq);
}

inline double scaled_norm(std::span<const double> v)
{
    return scaled_norm(v.size(), [&](std::size_t k) { return v[k]; });
}

// |z| without the underflow and overflow of sqrt(Re^2 + Im^2): that plain form
// (the algorithm's modulus) where its sum of squares is safe, else hypot.
inline double safe_modulus(std::complex<double> z)
{
    const double s = z.real() * z.real() + z.imag() * z.imag();
    return plain_sum_safe(s) || (s == 0 && z.real() == 0 && z.imag() == 0)
               ? std::sqrt(s)
               : std::hypot(z.real(), z.imag());
}

// ||y - |z||| / ||y|| from the projection z = F x, with scaled norms throughout;
// NaN when ||y|| is 0 or not finite (there is no relative residual).
inline double scaled_relative_residual(std::span<const double> y,
                                       std::span<const std::complex<double>> z)
{
    const double yn = scaled_norm(y);
    if (!(yn > 0) || !std::isfinite(yn))
        return std::numeric_limits<double>::quiet_NaN();
    return scaled_norm(y.size(), [&](std::size_t k) { return y[k] - safe_modulus(z[k]); }) / yn;
}

}  // namespace velmora
