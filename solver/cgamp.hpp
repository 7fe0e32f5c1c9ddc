#pragma once
// Sequential complex GAMP for y = |F x + w| with a binary pattern F (m x n)
// given in compressed columns (jc, ir) and a Gauss-Bernoulli prior on x.
//
// Unknowns are updated one at a time in a fresh random order every sweep; each
// update refreshes at once the measurements its column touches. The estimate
// a[strInda .. strInda + n-1] is refined in place from the caller's start; the
// measurements are y[strIndY .. strIndY + m-1]. Other entries of y and a are
// never touched, so several problems can share the two arrays.
// Seeds the process-wide random source from current_time() on every call.
// Prints "t: %3d; diff: %.4e" per sweep when disp != 0, and "fail" when the
// last mean change is NaN. Runs the process's sweep hook, if one is set, after
// every sweep (sweep_hook.hpp).
//
// With ctl (an accelerated solve, see step_control.hpp) each sweep after the
// first is judged at the start of the next one: the damping follows ctl's step,
// a rejected sweep is undone (it still counts as a sweep), a NaN is rolled back
// while the step can still shrink, and ctl's stops replace the plain one.

#include <complex>
#include <cstddef>
#include <span>

// What a call did, for drivers that report on it.
struct SolveStats {
    int sweeps = 0;      // sweeps run
    double diff = 0;     // mean change of the last sweep (0 if none ran)
    bool failed = false; // the last mean change was NaN
    bool converged = false; // a stopping rule ended the sweeps (not t_max, not NaN)
};

struct StepControl;

// Initial posterior variance of every unknown: the double nearest sqrt(0.025).
inline constexpr double cgamp_c_init = 0.15811388300841897;

void cgamp(int n, int m, std::ptrdiff_t strIndY, std::ptrdiff_t strInda, std::span<const double> y,
           std::span<const int> ir, std::span<const int> jc, double delta,
           std::span<const double, 3> p_prms, int t_max, double eps, double damp, double vnf,
           int disp, std::span<std::complex<double>> a, SolveStats* stats = nullptr,
           StepControl* ctl = nullptr);
