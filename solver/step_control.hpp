#pragma once
// The adaptive step of an accelerated solve: the weight undamp that the next
// sweep gives its new pseudo-observations (pseudo_observation.hpp), its damp
// being 1 - undamp. The step limits below are values of undamp.
//
// Far from a fit (relative residual above step_gate_residual) the step follows
// the mean change: it grows while the change falls and halves when the change
// rises, without rollback, up to step_far_max. Near a fit the cost
// sum (y - |F x|)^2 decides: a sweep whose cost exceeds step_cost_slack times
// the largest of the last step_cost_memory accepted costs is rolled back (the
// caller restores the state before it) and the step halves; an accepted one
// lets the step grow, up to step_near_max. Anywhere, a cost or change that is
// not finite, or a cost far above the best accepted one, is rolled back: the
// guard that catches a divergence before it reaches NaN.
//
// Stops (only on an accepted sweep): the relative change diff / mean |x| below
// eps_rel while the relative residual is at most res_gate, or the absolute
// change below eps unless x has collapsed towards 0 (then a small change is a
// stall, not a fit).

#include "pseudo_observation.hpp"

#include <array>
#include <complex>
#include <span>

namespace velmora {

struct StepOptions {
    bool adapt = true;     // false: keep the file's damping, use only the stops and the guard
    double eps_rel = 1e-5; // relative change that stops a fitting solve
    double res_gate = 1e-2; // relative residual a relative stop needs
};

inline constexpr double step_min = 0.03;         // smallest step (damp about 0.97)
inline constexpr double step_far_max = 0.5;      // largest step far from a fit
inline constexpr double step_near_max = 0.8;     // largest step near a fit
inline constexpr double step_grow = 1.1;
inline constexpr double step_shrink = 0.5;
// Relative residual below which the cost, not the change, judges a sweep.
inline constexpr double step_gate_residual = 2e-2;
// A change that rises by more than this factor halves the step far from a fit.
inline constexpr double step_change_slack = 1.1;
inline constexpr double step_cost_slack = 1.05;
inline constexpr int step_cost_memory = 5;
// A cost this many times the best accepted one is a divergence, near a fit or not.
inline constexpr double step_blowup = 10.0;
// ||y - |F x||| at or above this fraction of ||y||: x explains almost none of the
// magnitudes, as x ~ 0 does.
inline constexpr double collapse_residual = 0.9;

enum class StepVerdict { accept, reject, stop };

struct StepControl {
    StepOptions opt;
    // The next sweep's weights. Adaptive: w.undamp is the step, w.damp = 1 - w.undamp.
    // Fixed: the file's damping, never changed.
    Damping w;
    double floor = step_min;  // the smaller of step_min and the file's 1 - damp
    double diff_prev = 0;     // mean change of the last accepted sweep
    double cost_best = 0;
    std::array<double, step_cost_memory> costs{};  // last accepted costs, a ring
    int accepted = 0;
    int rejected = 0;
};

// Starts from the file's damp. Adaptive: the step 1 - damp clamped to
// [min(step_min, 1 - damp), step_far_max]; fixed: w = damping(damp).
StepControl start_step(const StepOptions& opt, double damp);

// Judges the sweep that produced cost = sum (y - |F x|)^2, relative residual res,
// mean change diff and mean |x| mean_x; sets the weights of the next sweep.
// The first judged sweep is always accepted (there is nothing to go back to).
StepVerdict judge_sweep(StepControl& sc, double cost, double res, double diff, double mean_x,
                        double eps);

// Forgets the accepted costs the near-fit rollback compares with, keeping the
// last one as the divergence guard's yardstick (best accepted cost): for sweeps
// made under new parameters, whose costs the old ones do not bound. Needs an
// accepted sweep.
void restart_costs(StepControl& sc);

// judge_sweep on a state given by its projection o = F x (one value per
// magnitude y) and its estimate x, the last sweep's mean change being diff.
// Where sum y^2 under- or overflows, the residual comes from scaled norms and
// the cost is its square (sum (y - |F x|)^2 in units of ||y||^2).
StepVerdict judge_state(StepControl& sc, std::span<const double> y,
                        std::span<const std::complex<double>> o,
                        std::span<const std::complex<double>> x, double diff, double eps);

}  // namespace velmora
