#pragma once
// The state a sweep starts from, kept so that a rejected sweep can be undone:
// the estimate and its variances (x, c), the pseudo-observations (r, sig), the
// channel outputs g, and the projections o = F x, v = F c before the Onsager term.

#include "step_control.hpp"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace velmora {

struct SweepSnapshot {
    std::vector<std::complex<double>> x, r, g, o;
    std::vector<double> c, sig, v;
    bool valid = false;
};

inline void save_sweep(SweepSnapshot& s, std::span<const std::complex<double>> x,
                       std::span<const double> c, std::span<const std::complex<double>> r,
                       std::span<const double> sig, std::span<const std::complex<double>> g,
                       std::span<const std::complex<double>> o, std::span<const double> v)
{
    s.x.assign(x.begin(), x.end());
    s.c.assign(c.begin(), c.end());
    s.r.assign(r.begin(), r.end());
    s.sig.assign(sig.begin(), sig.end());
    s.g.assign(g.begin(), g.end());
    s.o.assign(o.begin(), o.end());
    s.v.assign(v.begin(), v.end());
    s.valid = true;
}

// Sizes must match those saved.
inline void restore_sweep(const SweepSnapshot& s, std::span<std::complex<double>> x,
                          std::span<double> c, std::span<std::complex<double>> r,
                          std::span<double> sig, std::span<std::complex<double>> g,
                          std::span<std::complex<double>> o, std::span<double> v)
{
    std::copy(s.x.begin(), s.x.end(), x.begin());
    std::copy(s.c.begin(), s.c.end(), c.begin());
    std::copy(s.r.begin(), s.r.end(), r.begin());
    std::copy(s.sig.begin(), s.sig.end(), sig.begin());
    std::copy(s.g.begin(), s.g.end(), g.begin());
    std::copy(s.o.begin(), s.o.end(), o.begin());
    std::copy(s.v.begin(), s.v.end(), v.begin());
}

// A sweep that turned NaN can still be undone: there is a state to go back to
// and a smaller step to retry with.
inline bool can_roll_back(const StepControl& sc, const SweepSnapshot& s)
{
    return s.valid && sc.opt.adapt && sc.w.undamp > sc.floor;
}

// Judges the sweep that left the state (x, c, r, sig, g) with projections o, v:
// undoes it from s when it is rejected, saves the state into s when it is
// accepted. The judge sees y and the first M projections and N unknowns only.
// Returns true when a stop ends the sweeps.
inline bool control_sweep(StepControl& sc, SweepSnapshot& s, std::span<const double> y,
                          std::size_t M, std::size_t N, std::span<std::complex<double>> x,
                          std::span<double> c, std::span<std::complex<double>> r,
                          std::span<double> sig, std::span<std::complex<double>> g,
                          std::span<std::complex<double>> o, std::span<double> v, double diff,
                          double eps)
{
    const StepVerdict vd = judge_state(sc, y, o.first(M), x.first(N), diff, eps);
    if (vd == StepVerdict::reject)
        restore_sweep(s, x, c, r, sig, g, o, v);
    else if (vd == StepVerdict::accept)
        save_sweep(s, x, c, r, sig, g, o, v);
    return vd == StepVerdict::stop;
}

}  // namespace velmora
