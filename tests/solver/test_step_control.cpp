/*
 * Feeds made-up sweep results to judge_sweep and checks both the verdict and the weights it leaves
 * in the StepControl. Apart from the test of the starting clamps, the cases begin from primed(),
 * whose accepted sweep gives later costs and changes something to be measured against. The
 * controller carries its state from call to call, so the order of the judge_sweep calls within a
 * test matters.
 */
#include "step_control.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace velmora {

namespace {

// Absolute bound on the mean change, and a strict one: 1e-9 can stop a solve, 1e-8 itself goes on.
// The table's changes of 1e-7 lie above it, so only the relative test can stop those rows.
constexpr double eps = 1e-8;
// 1e-5 bounds the change relative to mean_x, and 1e-2 is the largest residual at which that
// relative stop is allowed.
const StepOptions opts{true, 1e-5, 1e-2};

// A controller that has accepted one sweep of cost 1 with mean change 1e-2.
StepControl primed(bool adapt = true)
{
    StepOptions o = opts;
    o.adapt = adapt;
    StepControl sc = start_step(o, 0.97);
    EXPECT_EQ(judge_sweep(sc, 1.0, 0.5, 1e-2, 1.0, eps), StepVerdict::accept);
    return sc;
}

}  // namespace

TEST(StepControl, StopsOnlyWhenTheResidualAllowsIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double cost, res, diff, mean_x;
        StepVerdict expected;
        const char* why;
    } cases[] = {
        {0.9, 0.05, 1e-7, 1.0, StepVerdict::accept, "relative change tiny, residual above the gate"},
        {0.9, 0.0101, 1e-7, 1.0, StepVerdict::accept, "just above the gate"},
        {0.9, 0.01, 1e-7, 1.0, StepVerdict::stop, "on the gate"},
        {0.9, 0.005, 1e-7, 1.0, StepVerdict::stop, "relative change tiny, residual fits"},
        {0.9, 0.005, 1e-5, 1.0, StepVerdict::accept, "relative change equal to eps_rel goes on"},
        {0.9, 0.005, 1e-9, 0.0, StepVerdict::stop, "x = 0 with a fitting residual: y = 0"},
        {0.9, 0.95, 1e-9, 1e-12, StepVerdict::accept, "collapsed x: a change below eps is a stall"},
        {0.9, collapse_residual, 1e-9, 1e-3, StepVerdict::accept, "collapse threshold itself"},
        {0.9, 0.3, 1e-9, 1.0, StepVerdict::stop, "change below eps, not collapsed"},
        {0.9, 0.3, eps, 1.0, StepVerdict::accept, "change equal to eps goes on"},
        {nan, 0.3, 1e-3, 1.0, StepVerdict::reject, "NaN cost"},
        {0.9, 0.3, nan, 1.0, StepVerdict::reject, "NaN change"},
        {20.0, 1.5, 1e-3, 1.0, StepVerdict::reject, "cost far above the best: divergence"},
        {5.0, 1.2, 1e-3, 1.0, StepVerdict::accept, "far from a fit a rising cost is let through"},
        {1.06, 0.015, 1e-3, 1.0, StepVerdict::reject, "near a fit: cost above 1.05 x the worst kept"},
        {1.04, 0.015, 1e-3, 1.0, StepVerdict::accept, "near a fit: cost within the slack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh controller for each row, because a verdict changes the state. Every cost is thus
        // judged against a single kept cost of 1: 1.06 exceeds 1.05 x 1, 1.04 does not.
        StepControl sc = primed();
        const double step = sc.w.undamp;
        EXPECT_EQ(judge_sweep(sc, c.cost, c.res, c.diff, c.mean_x, eps), c.expected);
        if (c.expected == StepVerdict::reject) {
            EXPECT_EQ(sc.w.undamp, std::max(sc.floor, step * step_shrink));
            EXPECT_EQ(sc.w.damp, 1 - sc.w.undamp);
        }
    }
}

TEST(StepControl, StepFollowsTheChangeFarAndTheCostNear)
{
    StepControl sc = primed();
    EXPECT_DOUBLE_EQ(sc.w.undamp, step_min * step_grow);
    // Far from a fit: a falling change grows the step up to step_far_max, a
    // change that rises by more than the slack halves it.
    double diff = 1e-2;
    // diff shrinks inside the call, so the first change, 9.9e-3, is already below the 1e-2 of
    // primed(). The loop leaves diff at the last change judged, which the factor 1.2 below then
    // exceeds.
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(judge_sweep(sc, 1.0, 0.5, diff *= 0.99, 1.0, eps), StepVerdict::accept);
    EXPECT_EQ(sc.w.undamp, step_far_max);
    ASSERT_EQ(judge_sweep(sc, 1.0, 0.5, diff * 1.2, 1.0, eps), StepVerdict::accept);
    EXPECT_EQ(sc.w.undamp, step_far_max * step_shrink);
    // Near a fit every accepted sweep grows it, up to step_near_max.
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(judge_sweep(sc, 1e-3, 0.015, 1e-3, 1.0, eps), StepVerdict::accept);
    EXPECT_EQ(sc.w.undamp, step_near_max);
    EXPECT_EQ(sc.w.damp, 1 - step_near_max);
    // Rejections halve it down to the floor, never below.
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(judge_sweep(sc, 1.0, 0.015, 1e-3, 1.0, eps), StepVerdict::reject);
    // A rejected cost does not become the new reference: the same sweep at cost 1.0 is refused all
    // 100 times after costs of 1e-3 were kept.
    EXPECT_EQ(sc.w.undamp, step_min);
    EXPECT_EQ(sc.rejected, 100);
}

TEST(StepControl, FixedDampingKeepsTheFilesWeightsAndNeverRollsBack)
{
    StepControl sc = primed(false);
    // A hundredfold cost at residual 2 passes here, while the adaptive controller refuses cost 20
    // at residual 1.5.
    EXPECT_EQ(judge_sweep(sc, 100.0, 2.0, 1e-2, 1.0, eps), StepVerdict::accept);
    EXPECT_EQ(judge_sweep(sc, 1e-4, 0.005, 1e-3, 1.0, eps), StepVerdict::accept);
    // The file's own pair, unclamped: 0.97 and 1 - 0.97, bit for bit.
    EXPECT_EQ(sc.w.damp, 0.97);
    EXPECT_EQ(sc.w.undamp, 1 - 0.97);
    // Its stops are those of the adaptive step.
    EXPECT_EQ(judge_sweep(sc, 1e-4, 0.005, 1e-7, 1.0, eps), StepVerdict::stop);
}

TEST(StepControl, StartClampsTheFilesDamping)
{
    // A step 1 - damp below step_min is kept and becomes its own floor: damp 0.999 gives 0.001 for
    // both. With step_min as the floor, a rejection would raise that step instead of shrinking it.
    struct Case {
        double damp, step, floor;
    } cases[] = {
        {0.97, 1 - 0.97, step_min},  // 1 - 0.97 is a shade above 0.03
        {0.999, 1 - 0.999, 1 - 0.999},
        {0.5, 0.5, step_min},
        {0.0, step_far_max, step_min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damp);
        const StepControl sc = start_step(opts, c.damp);
        EXPECT_EQ(sc.w.undamp, c.step);
        EXPECT_EQ(sc.w.damp, 1 - c.step);
        EXPECT_EQ(sc.floor, c.floor);
    }
}

}  // namespace velmora
