#pragma once
// The damped pseudo-observation of one unknown, shared by both update rules.

#include <complex>

namespace velmora {
// The weights that mix a sweep's new sig and r with the previous sweep's:
// sig = damp sig + undamp / dg_proj. The file's damp gives (damp, 1 - damp); an
// adaptive step control moves undamp and keeps damp = 1 - undamp. Both weights
// are carried, not one derived from the other at the sweep, because
// 1 - (1 - u) is not u in floating point: each weight keeps the bits its source
// gave it.
struct Damping {
    double damp = 0;
    double undamp = 1;
};

inline Damping damping(double damp) { return {damp, 1 - damp}; }

// sig = damp sig + undamp / dg_proj and r = damp r + undamp (a_old + sig g_proj),
// undamped (the plain values) in sweep 0; a negative sig becomes 0.1 vnf. r uses
// the sig just computed.
inline void update_pseudo_observation(bool first, Damping w, double dg_proj,
                                      std::complex<double> g_proj, std::complex<double> a_old,
                                      double vnf, double& sig, std::complex<double>& r)
{
    if (first)
        sig = 1 / dg_proj;
    else
        sig = w.damp * sig + w.undamp * (1 / dg_proj);
    if (sig < 0)
        sig = 0.1 * vnf;
    if (first)
        r = a_old + sig * g_proj;
    else
        r = w.damp * r + w.undamp * (a_old + sig * g_proj);
}

}  // namespace velmora
