// solve_row learning delta, rho and xv as it sweeps: what the kept try learned
// comes back in the file's units, and --tries accepts a try at its learned delta.

#include "learn_names.hpp"
#include "random.hpp"
#include "solve_row.hpp"
#include "test_problem.hpp"

#include <cmath>
#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;

// Noise of a hundredth of E|F x|^2 (20 dB) leaves a relative residual near
// 0.07; a file that claims a hundredth of that noise accepts only below
// 3 sqrt(m delta) / ||y|| = 0.03, so no try of a solve that believes it is accepted.
struct Noisy {
    Simulation sim;
    double delta_true = 0;
};

Noisy noisy_problem()
{
    const int n = 128, m = 512;
    const double energy = 2.0 / n;
    Noisy p;
    p.delta_true = 1e-2 * default_density * n * energy;
    p.sim = simulate_recovery(m, n, energy, p.delta_true, 3, 0.5);
    p.sim.pb.s.delta = p.delta_true / 100;
    return p;
}

}  // namespace

TEST(SolveRowLearn, TriesAreAcceptedAtTheLearnedDelta)
{
    gsl_set_error_handler_off();
    const Noisy p = noisy_problem();
    const Problem& pb = p.sim.pb;
    struct Case {
        const char* what;
        RowOptions ro;
    };
    const int tries = 2;
    const Case cases[] = {
        {"plain", RowOptions{false, tries}},
        {"accelerated, normalized", RowOptions{true, tries, 1e-2, true}},
        {"accelerated, plain pattern", RowOptions{false, tries, 1e-2, true, 1e-5, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowOptions ro = c.ro;
        std::vector<cplx> x = fixed_start(pb.n, 5);
        RowOutcome out;
        solve_row(pattern_of(pb), pb.y, pb.s, ro, 0, 5, SweepSink{}, process_random(), x, out);
        EXPECT_EQ(out.tries, tries) << "the file's delta accepted a try";
        for (const double v : out.learned)
            EXPECT_TRUE(std::isnan(v));

        ro.learn = learn_delta;
        x = fixed_start(pb.n, 5);
        solve_row(pattern_of(pb), pb.y, pb.s, ro, 0, 5, SweepSink{}, process_random(), x, out);
        EXPECT_LT(out.tries, tries) << "no try was accepted at the learned delta";
        // Near enough to the truth to tell it from the file's hundredth.
        EXPECT_GT(out.learned[0] / p.delta_true, 1 / 1.5);
        EXPECT_LT(out.learned[0] / p.delta_true, 1.5);
        EXPECT_TRUE(std::isnan(out.learned[1]));
        EXPECT_TRUE(std::isnan(out.learned[2]));
    }
}

TEST(SolveRowLearn, ThePriorIsLearnedInTheFilesUnits)
{
    // Data at E|x|^2 = 1, a hundred times the solver's scale: a normalized
    // solve learns xv at its own scale and must hand it back in the file's.
    gsl_set_error_handler_off();
    const int n = 64, m = 256;
    const double energy = 1.0, rho = 0.5;
    Simulation sim = simulate_recovery(m, n, energy, 1e-4 * default_density * n * energy, 9, rho);
    Problem& pb = sim.pb;
    pb.s.p_prms = {1, 0, 10 * energy};
    const RowOptions ro{true, 2, 1e-2, true, 1e-5, true, learn_all};
    std::vector<cplx> x = fixed_start(pb.n, 6);
    RowOutcome out;
    solve_row(pattern_of(pb), pb.y, pb.s, ro, 0, 6, SweepSink{}, process_random(), x, out);
    EXPECT_EQ(out.status, SolveStatus::converged);
    EXPECT_NEAR(out.learned[1], rho, 0.15);
    EXPECT_GT(out.learned[2] / (energy / rho), 1 / 1.5);
    EXPECT_LT(out.learned[2] / (energy / rho), 1.5);
}

}  // namespace velmora
