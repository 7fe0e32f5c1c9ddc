#pragma once
// The damped pseudo-observation of one unknown, shared by both sweeps.

#include <complex>

namespace velmora {

// sig = damp sig + undamp / dg_proj and r = damp r + undamp (a_old + sig g_proj),
// undamped (the plain values) in sweep 0; a negative sig becomes 0.1 vnf. r uses
// the sig just computed.
inline void update_pseudo_observation(bool first, double damp, double undamp, double dg_proj,
                                      std::complex<double> g_proj, std::complex<double> a_old,
                                      double vnf, double& sig, std::complex<double>& r)
{
    if (first)
        sig = 1 / dg_proj;
    else
        sig = damp * sig + undamp * (1 / dg_proj);
    if (sig < 0)
        sig = 0.1 * vnf;
    if (first)
        r = a_old + sig * g_proj;
    else
        r = damp * r + undamp * (a_old + sig * g_proj);
}

}  // namespace velmora
