#pragma once
#include <cmath>
#include <complex>

namespace velmora {

// |z| = sqrt(Re^2 + Im^2), the modulus the algorithm is defined with. std::abs
// calls hypot, which rounds differently and costs more.
inline double modulus(std::complex<double> z)
{
    return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}

// |z|^2 as a plain sum of squares.
inline double modulus2(std::complex<double> z) { return z.real() * z.real() + z.imag() * z.imag(); }

}  // namespace velmora
