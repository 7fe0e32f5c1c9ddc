#include "cgb.hpp"

#include "ieee_arithmetic.hpp"
#include "modulus.hpp"

#include <cmath>

namespace velmora {

void prior(std::complex<double> r, double sig, std::span<const double, 3> prmts, double vnf,
           std::complex<double>& a, double& c)
{
    const double rho = prmts[0];
    const double xm = prmts[1];
    const double xv = prmts[2];
    const double sx = sig + xv;
    const double s = xv * sig / sx;
    // xm is real: it shifts the real part only.
    const std::complex<double> M{(xv * r.real() + sig * xm) / sx, xv * r.imag() / sx};
    const double M2 = modulus2(M);
    const double alpha = xm * xm / xv - M2 / s;
    double z = (1 - rho) * std::exp(alpha / 2) + rho * sig / sx;
    if (z < prior_z_floor)
        z = 0.1 * vnf;
    a = (rho * sig / sx) * M;
    a = a / z;
    // Cancellation can leave c slightly negative; the floor keeps it positive.
    c = (rho * sig / (sx * z)) * (M2 + 2 * s) - modulus2(a);
    c = 0.5 * c;
    if (c < prior_c_floor || !std::isfinite(c))
        c = 0.1 * vnf;
}

}  // namespace velmora
