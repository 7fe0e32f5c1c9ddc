/*
 * Adapts the damping of a sweep solver by judging each sweep after it ran. start_step sets the
 * first weights; judge_state then turns a sweep's o and x into cost, relative residual and mean
 * modulus, and judge_sweep answers reject, stop or accept while moving the step in the shared
 * StepControl. That state carries a ring of accepted costs, so sweeps must be judged in order.
 */
#include "step_control.hpp"

#include "ieee_arithmetic.hpp"
#include "modulus.hpp"
#include "scaled_norm.hpp"

#include <algorithm>
#include <limits>
#include <cmath>

namespace velmora {
namespace {

void set_step(StepControl& sc, double step) { sc.w = {1 - step, step}; }

}  // namespace

StepControl start_step(const StepOptions& opt, double damp)
{
    StepControl sc;
    sc.opt = opt;
    // A file damping stronger than step_min allows lowers the floor to its own step, so adaptation
    // never starts above what the file asked for.
    sc.floor = std::min(step_min, 1 - damp);
    if (opt.adapt)
        set_step(sc, std::clamp(1 - damp, sc.floor, step_far_max));
    else
        sc.w = damping(damp);
    return sc;
}

void restart_costs(StepControl& sc)
{
    // The slot written last, so at least one sweep must have been accepted. Its cost becomes the
    // new best; the infinities then keep the worst-cost test from rejecting until the slots it
    // reads are refilled.
    const auto last =
        static_cast<std::size_t>((sc.accepted + step_cost_memory - 1) % step_cost_memory);
    sc.cost_best = sc.costs[last];
    sc.costs.fill(std::numeric_limits<double>::infinity());
}

StepVerdict judge_sweep(StepControl& sc, double cost, double res, double diff, double mean_x,
                        double eps)
{
    const bool near = res <= step_gate_residual;
    if (sc.opt.adapt && sc.accepted > 0) {
        // The finite checks are needed because a NaN compares false with any bound and would pass
        // as good.
        bool back = !std::isfinite(cost) || !std::isfinite(diff) || cost > step_blowup * sc.cost_best;
        if (!back && near) {
            // Comparing with the worst recent cost, not the best, lets the cost rise briefly.
            const int kept = std::min(sc.accepted, step_cost_memory);
            const double worst = *std::max_element(sc.costs.begin(), sc.costs.begin() + kept);
            back = cost > step_cost_slack * worst;
        }
        if (back) {
            // A rejection changes only the step and its count; costs, accepted and diff_prev still
            // describe the last accepted sweep.
            set_step(sc, std::max(sc.floor, sc.w.undamp * step_shrink));
            ++sc.rejected;
            return StepVerdict::reject;
        }
    }
    sc.costs[static_cast<std::size_t>(sc.accepted % step_cost_memory)] = cost;
    sc.cost_best = sc.accepted == 0 ? cost : std::min(sc.cost_best, cost);
    const bool first = sc.accepted == 0;
    ++sc.accepted;
    // Strict, as the plain stop: a change equal to eps goes on.
    if (eps > diff && res < collapse_residual)
        return StepVerdict::stop;
    if (diff < sc.opt.eps_rel * mean_x && res <= sc.opt.res_gate)
        return StepVerdict::stop;
    if (sc.opt.adapt) {
        // Far from a fit the step follows the change: growth past the slack shrinks it, a fall
        // raises it, anything between holds it under step_far_max.
        const double step = sc.w.undamp;
        if (near)
            set_step(sc, std::min(step_near_max, step * step_grow));
        else if (!first && diff > step_change_slack * sc.diff_prev)
            set_step(sc, std::max(sc.floor, std::min(step_far_max, step) * step_shrink));
        else if (first || diff < sc.diff_prev)
            set_step(sc, std::min(step_far_max, step * step_grow));
        else
            set_step(sc, std::min(step_far_max, step));
    }
    sc.diff_prev = diff;
    return StepVerdict::accept;
}

StepVerdict judge_state(StepControl& sc, std::span<const double> y,
                        std::span<const std::complex<double>> o,
                        std::span<const std::complex<double>> x, double diff, double eps)
{
    double cost = 0, yy = 0, mean_x = 0;
    for (std::size_t mu = 0; mu < y.size(); ++mu) {
        const double d = y[mu] - modulus(o[mu]);
        cost += d * d;
        yy += y[mu] * y[mu];
    }
    for (const auto& xi : x)
        mean_x += modulus(xi);
    mean_x /= static_cast<double>(x.size());
    if (!plain_sum_safe(yy)) {
        // Magnitudes whose squares under- or overflow: the relative residual from
        // scaled norms, and the cost in units of ||y||^2. Whether this branch is
        // taken depends on y alone, so every sweep of a solve is costed alike.
        const double res = scaled_relative_residual(y, o);
        // All-zero y also lands here, with a NaN residual.
        return judge_sweep(sc, res * res, res, diff, mean_x, eps);
    }
    const double res = yy > 0 ? std::sqrt(cost / yy) : std::sqrt(cost);
    return judge_sweep(sc, cost, res, diff, mean_x, eps);
}

}  // namespace velmora
