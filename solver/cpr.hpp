#pragma once
// Output channel for magnitude measurements y = |z + w|, w ~ CN(0, delta).
// Given the belief z ~ CN(o, v) it returns g = (E[z | y] - o) / v and
// dg = -(1/v)(1 - Var[z | y] / v). Pure function; keeps no state.

#include <complex>

namespace velmora {

// |o| below this is replaced by this real value, in the channel's own copy only.
inline constexpr double channel_o_guard = 1e-12;
// A posterior variance below this is replaced by 0.1 * vnf.
inline constexpr double channel_var_floor = 1e-12;

void channel(double y, std::complex<double> o, double v, double delta, double vnf,
             std::complex<double>& g, double& dg);
}  // namespace velmora
