#pragma once
// Complex Gauss-Bernoulli prior: x = 0 with probability 1 - rho, else
// x ~ CN(xm, xv) with xm real. Combines it with the pseudo-observation
// r ~ CN(x, sig) into the posterior mean a and a posterior variance c.
// Pure function; keeps no state.

#include <complex>
#include <span>

namespace velmora {

// The normaliser z below this becomes 0.1 * vnf (z underflows for large |M|^2 / s).
inline constexpr double prior_z_floor = 1e-12;
// The variance c below this, or not finite, becomes 0.1 * vnf, so c stays positive.
inline constexpr double prior_c_floor = 1e-18;

// prmts = {rho, xm, xv}.
void prior(std::complex<double> r, double sig, std::span<const double, 3> prmts, double vnf,
           std::complex<double>& a, double& c);
}  // namespace velmora
