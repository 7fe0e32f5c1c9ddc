#include "cgamp.hpp"
#include "closeness.hpp"
#include "sweep_lines.hpp"
#include "random.hpp"
#include "test_problem.hpp"

#include <cmath>
#include <cstring>
#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;

struct Setting {
    double delta = 1e-6;
    std::array<double, 3> p_prms{1, 0, 2.0 / 32};
    int t_max = 20;
    double eps = 0;
    double damp = 0.5;
    double vnf = 1e-10;
};

SolverSettings solver_settings(const Setting& s, int disp)
{
    return SolverSettings{.delta = s.delta, .p_prms = s.p_prms, .t_max = s.t_max, .eps = s.eps,
                          .disp = disp, .damp = s.damp, .vnf = s.vnf};
}

// As the programs solve: seeded from the clock, with their lines on stdout.
SolveStats solve(const Problem& p, const Setting& s, std::vector<cplx>& x, int disp = 0)
{
    SolveStats st;
    cgamp(pattern_of(p), p.y, solver_settings(s, disp), current_time(), sweep_lines(disp),
          process_random(), x, &st);
    return st;
}

}  // namespace

// What each sweep computes is pinned by the recorded cases (tests/recorded),
// damping 0, 0.5 and 0.97 and a pattern with a row listed twice among them;
// here, that a duplicate is counted rather than silently dropped.
TEST(Cgamp, ARowListedTwiceCounts)
{
    gsl_set_error_handler_off();
    const Problem p = simulate_recovery(96, 32, 2.0 / 32, 1e-6, 7).pb;
    const Problem dup = with_row_twice(p, 3);
    Setting s;
    std::vector<cplx> x1 = fixed_start(p.n, 11), x2 = x1;
    solve(p, s, x1);
    solve(dup, s, x2);
    EXPECT_FALSE(same_bits(x1, x2));
}

TEST(Cgamp, NoSweepsLeaveTheStartAndPrintNothing)
{
    const Problem p = simulate_recovery(20, 5, 0.4, 1e-6, 1).pb;
    for (int t_max : {0, -3}) {
        Setting s;
        s.t_max = t_max;
        std::vector<cplx> x = fixed_start(p.n, 1), x0 = x;
        testing::internal::CaptureStdout();
        const SolveStats st = solve(p, s, x, 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(same_bits(x, x0));
        EXPECT_EQ(st.sweeps, 0);
        EXPECT_FALSE(st.failed);
    }
}

TEST(Cgamp, ProgressLinesAndFailure)
{
    // n = 0: the mean change is 0/0, so one sweep runs and "fail" follows.
    Problem empty;
    empty.m = 2;
    empty.jc = {0};
    empty.y = {1, 1};
    std::vector<cplx> none;
    Setting s;
    testing::internal::CaptureStdout();
    const SolveStats st = solve(empty, s, none, 1);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(line.rfind("t:   0; diff: ", 0), 0u) << line;  // printf spells NaN "nan" or "-nan"
    EXPECT_NE(line.find("nan\nfail\n"), std::string::npos) << line;
    EXPECT_EQ(st.sweeps, 1);
    EXPECT_TRUE(st.failed);

    // A column with no entries: sig = 1/0 = inf, the prior turns that into NaN.
    const Problem p = without_column(simulate_recovery(12, 3, 0.5, 1e-6, 2, 1, 0.6).pb, 1);
    std::vector<cplx> x = fixed_start(p.n, 5);
    testing::internal::CaptureStdout();
    const SolveStats st2 = solve(p, s, x, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail\n");
    EXPECT_TRUE(std::isnan(x[1].real()));
    EXPECT_EQ(st2.sweeps, 1);

    // disp prints one line per sweep in the fixed format.
    const Problem q = simulate_recovery(40, 10, 0.2, 1e-6, 3).pb;
    s.t_max = 3;
    x = fixed_start(q.n, 5);
    testing::internal::CaptureStdout();
    solve(q, s, x, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_EQ(out.rfind("t:   0; diff: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nt:   2; diff: "), std::string::npos) << out;
}

// The stopping rule is eps > diff: a mean change equal to eps goes on.
TEST(Cgamp, StopTestIsStrict)
{
    const Problem p = simulate_recovery(64, 16, 2.0 / 16, 1e-6, 4).pb;
    Setting s;
    s.t_max = 1;
    std::vector<cplx> x = fixed_start(p.n, 9);
    const double d = solve(p, s, x).diff;  // the first sweep's mean change
    struct Case {
        const char* what;
        double eps;
        bool stops_after_one;
    };
    const Case cases[] = {
        {"eps equal to the change", d, false},
        {"eps a step above", std::nextafter(d, INFINITY), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.t_max = 5;
        s.eps = c.eps;
        x = fixed_start(p.n, 9);
        const SolveStats st = solve(p, s, x);
        EXPECT_EQ(st.sweeps == 1, c.stops_after_one) << st.sweeps << " sweeps";
    }
}

TEST(Cgamp, OffsetsTouchOnlyTheirOwnRow)
{
    // Three problems side by side in shared y and a arrays; solve the middle one.
    const Problem p = simulate_recovery(48, 12, 2.0 / 12, 1e-6, 5).pb;
    const int m = p.m, n = p.n;
    std::vector<double> y(3 * m, -1.0);
    std::copy(p.y.begin(), p.y.end(), y.begin() + m);
    std::vector<cplx> a = fixed_start(3 * n, 6);
    const std::vector<cplx> before = a;
    Setting s;
    cgamp(pattern_of(p), std::span<const double>(y).subspan(m, m), solver_settings(s, 0),
          current_time(), sweep_lines(0), process_random(), std::span<cplx>(a).subspan(n, n));

    std::vector<cplx> alone(before.begin() + n, before.begin() + 2 * n);
    freeze_clock(6);
    solve(p, s, alone);
    EXPECT_TRUE(same_bits(std::vector<cplx>(a.begin() + n, a.begin() + 2 * n), alone));
    EXPECT_TRUE(same_bits(std::vector<cplx>(a.begin(), a.begin() + n),
                          std::vector<cplx>(before.begin(), before.begin() + n)));
    EXPECT_TRUE(same_bits(std::vector<cplx>(a.begin() + 2 * n, a.end()),
                          std::vector<cplx>(before.begin() + 2 * n, before.end())));
}

TEST(Cgamp, RecoversAKnownSignal)
{
    // Converging regime: E|x|^2 = 2/n, strong damping, m/n = 4.
    const int n = 32, m = 4 * n;
    int recovered = 0;
    for (unsigned seed = 0; seed < 4; ++seed) {
        const Simulation sim = simulate_recovery(m, n, 2.0 / n, 1e-8, 100 + seed);
        const Problem& p = sim.pb;
        Setting s;
        s.p_prms = {1, 0, 2.0 / n};
        s.delta = 1e-8;
        s.t_max = 3000;
        s.eps = 1e-7;
        s.damp = 0.97;
        std::vector<cplx> x = fixed_start(n, 40 + seed);
        const SolveStats st = solve(p, s, x);
        const double err = score_row(sim.truth, x).error;
        EXPECT_FALSE(st.failed);
        recovered += recovers(sim.truth, x, 1e-2);
        std::printf("seed %u: sweeps %d, error %.3g\n", seed, st.sweeps, err);
    }
    EXPECT_EQ(recovered, 4);
}

TEST(Cgamp, ASolveRunFromAnothersSinkChangesNeither)
{
    // Each solve draws from the source it is given and from nothing else: one
    // started between the sweeps of another gives what each gives alone, and
    // the process-wide source is never touched.
    const Problem p = simulate_recovery(96, 32, 2.0 / 32, 1e-6, 9).pb;
    const SolverSettings s = solver_settings(Setting{}, 0);
    const std::vector<cplx> start_a = fixed_start(p.n, 11), start_b = fixed_start(p.n, 12);
    std::vector<cplx> a_alone = start_a, b_alone = start_b, a = start_a, b = start_b;
    RandomSource ra, rb;
    cgamp(pattern_of(p), p.y, s, 3, {}, ra, a_alone);
    cgamp(pattern_of(p), p.y, s, 4, {}, rb, b_alone);

    const std::uint32_t process_state = process_random().state;
    RandomSource r1, r2;
    std::vector<int> heard;
    SweepSink sink;
    sink.sweep = [&](int t, double) {
        heard.push_back(t);
        if (t == 5)
            cgamp(pattern_of(p), p.y, s, 4, {}, r2, b);
    };
    SolveStats st;
    cgamp(pattern_of(p), p.y, s, 3, sink, r1, a, &st);
    EXPECT_TRUE(same_bits(a, a_alone));
    EXPECT_TRUE(same_bits(b, b_alone));
    EXPECT_EQ(process_random().state, process_state);
    std::vector<int> every(static_cast<std::size_t>(st.sweeps));
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(heard, every);
}

}  // namespace velmora
