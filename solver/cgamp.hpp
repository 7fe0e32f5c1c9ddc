#pragma once
// Sequential complex GAMP for y = |F x + w| with a binary pattern F (m x n)
// and a Gauss-Bernoulli prior on x.
//
// Unknowns are updated one at a time in a fresh random order every sweep; each
// update refreshes at once the measurements its column touches. The estimate
// a (F.n entries) is refined in place from the caller's start; y holds the F.m
// magnitudes. rng is reseeded with seed (its state only) on entry and every
// visiting order is drawn from it, so a solve depends on its arguments alone.
// sink hears of every sweep and, at the end, of a NaN last mean change. stats,
// if given, receives what the call did.
//
// Without ctl every sweep after the first is damped by damping(s.damp), and a
// mean change below eps or NaN stops. With ctl (an accelerated solve, see
// step_control.hpp) each sweep after the first is judged at the start of the
// next one: it is damped by ctl's weights ctl->w, a rejected sweep is undone
// (it still counts as a sweep), a NaN is rolled back while the step can still
// shrink, and ctl's stops replace the plain one. With learn, delta and p_prms
// are learn->st's, not s's (SweepLearn).

#include "pattern_view.hpp"
#include "random.hpp"
#include "solver_settings.hpp"
#include "sweep_sink.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>

namespace velmora {

// What a call did, for drivers that report on it.
struct SolveStats {
    int sweeps = 0;      // sweeps run
    double diff = 0;     // mean change of the last sweep (0 if none ran)
    bool failed = false; // the last mean change was NaN
    bool converged = false; // a stopping rule ended the sweeps (not t_max, not NaN)
};

struct StepControl;
struct LearnState;

// Learning during the sweeps of one try (learn.hpp). Every accepted sweep is
// handed to learn_sweep with the channel's beliefs o, v as the next sweep
// starts (after the Onsager term) and the pseudo-observations r, sig it left;
// the sweeps after an update take st's delta and prior parameters. A stop waits
// for learn_settled: until then a sweep that would stop is accepted and the
// sweeps go on. With a step control, the relative stop opens below
// max(tol, gate sqrt(delta)), the acceptance of solve_row at the learned delta.
struct SweepLearn {
    LearnState* st = nullptr;
    double tol = 0;
    double gate = 0;
};

inline double learn_gate(const SweepLearn& l, double delta)
{
    return std::max(l.tol, l.gate * std::sqrt(delta));
}

// Initial posterior variance of every unknown: the double nearest sqrt(0.025).
inline constexpr double cgamp_c_init = 0.15811388300841897;

void cgamp(const PatternView& F, std::span<const double> y, const SolverSettings& s,
           std::uint32_t seed, const SweepSink& sink, RandomSource& rng,
           std::span<std::complex<double>> a, SolveStats* stats = nullptr,
           StepControl* ctl = nullptr, SweepLearn* learn = nullptr);

}  // namespace velmora
