#include "cpr.hpp"

#include "ieee_arithmetic.hpp"
#include "modulus.hpp"

#include "bessel_ratio.hpp"

namespace velmora {

void channel(double y, std::complex<double> o, double v, double delta, double vnf,
             std::complex<double>& g, double& dg)
{
    // A mean at the origin has no phase to keep; a tiny real one stands in.
    // NaN fails the test and passes through.
    double ao = modulus(o);
    if (ao < channel_o_guard) {
        o = {channel_o_guard, 0.0};
        ao = modulus(o);
    }
    const double w = delta + v;
    const double phi = 2 * y * ao / w;
    // I1(phi) / I0(phi), computed directly: it stays finite where I0 and I1 overflow.
    double R0 = bessel_ratio(phi);
    // At phi = 0 the data carry no magnitude information (y = 0).
    if (phi == 0)
        R0 = 1;
    g = (o / w) * (y * R0 / ao - 1);
    const double q = 1 + delta / v;
    double var = y * y * (1 - R0 * R0) / (q * q) + v * delta / (v + delta);
    // Keeps the precision -dg finite when v and delta are both tiny.
    if (var < channel_var_floor)
        var = 0.1 * vnf;
    dg = (1 / v) * (var / v - 1);
}

}  // namespace velmora
