// Linked against the solver library alone (no test support, no files): it
// builds only while the solver needs nothing of common/ but the random source.
// Both update rules run in the one sweep loop, so without a step control they
// stop alike.

#include "cgamp.hpp"
#include "cgamp_mean_removed.hpp"
#include "random.hpp"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;
using Sweep = decltype(&cgamp);

}  // namespace

TEST(SolverAlone, BothRulesStopAlikeWithoutAStepControl)
{
    // 2 x 2 pattern with a one in every entry; n = 0 has no unknowns at all.
    const std::vector<int> jc2{0, 2, 4}, ir2{0, 1, 0, 1}, jc0{0}, ir0;
    const std::vector<double> y{1, 1};
    struct Case {
        const char* what;
        Sweep sweep;
        int n, t_max;
        double eps;
        int sweeps;
        bool failed, converged;
    } cases[] = {
        {"plain, no sweep", cgamp, 2, 0, 0, 0, false, false},
        {"mean removed, no sweep", cgamp_mean_removed, 2, 0, 0, 0, false, false},
        {"plain, 0/0 mean change", cgamp, 0, 5, 0, 1, true, false},
        {"mean removed, 0/0 mean change", cgamp_mean_removed, 0, 5, 0, 1, true, false},
        {"plain, eps above any change", cgamp, 2, 5, INFINITY, 1, false, true},
        {"mean removed, eps above any change", cgamp_mean_removed, 2, 5, INFINITY, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PatternView F{c.n, 2, c.n ? jc2 : jc0, c.n ? ir2 : ir0};
        const SolverSettings s{.delta = 1e-2, .p_prms = {1, 0, 1}, .t_max = c.t_max, .eps = c.eps,
                               .damp = 0.5, .vnf = 1e-10};
        std::vector<cplx> x(static_cast<std::size_t>(c.n), cplx{0.3, -0.2});
        const std::vector<cplx> start = x;
        int fails = 0;
        SweepSink sink;
        sink.fail = [&fails] { ++fails; };
        RandomSource rng;
        SolveStats st;
        c.sweep(F, y, s, 7, sink, rng, x, &st, nullptr, nullptr);
        EXPECT_EQ(st.sweeps, c.sweeps);
        EXPECT_EQ(st.failed, c.failed);
        EXPECT_EQ(st.converged, c.converged);
        EXPECT_EQ(fails, c.failed ? 1 : 0);
        if (c.t_max == 0) {
            EXPECT_EQ(x, start);
        }
    }
}

}  // namespace velmora
