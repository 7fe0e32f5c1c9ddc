#include "cgamp.hpp"
#include "random.hpp"
#include "solve_row.hpp"
#include "closeness.hpp"
#include "sweep_lines.hpp"
#include "test_problem.hpp"

#include <cmath>
#include <cstring>
#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;

SolverSettings converging(int n, double energy)
{
    SolverSettings s;
    s.delta = 1e-8 * energy;
    s.p_prms = {1, 0, energy};
    s.t_max = 3000;
    s.eps = 1e-7;
    s.damp = 0.97;
    s.vnf = 1e-10;
    (void)n;
    return s;
}

}  // namespace

TEST(SolveRow, DefaultsAreOneSpecifiedSolve)
{
    gsl_set_error_handler_off();
    const Problem p = simulate_recovery(96, 24, 2.0 / 24, 1e-8, 31).pb;
    const SolverSettings s = converging(p.n, 2.0 / 24);
    std::vector<cplx> x = fixed_start(p.n, 4), xr = x;
    RowOutcome rec;
    solve_row(pattern_of(p), p.y, s, RowOptions{}, 0, current_time(), sweep_lines(s.disp), process_random(), x, rec);
    SolveStats st;
    freeze_clock(4);
    cgamp(pattern_of(p), p.y, s, current_time(), sweep_lines(0), process_random(), xr, &st);
    EXPECT_TRUE(same_bits(x, xr));
    EXPECT_EQ(rec.tries, 1);
    EXPECT_EQ(rec.sweeps, st.sweeps);
    EXPECT_EQ(rec.diff, st.diff);
    EXPECT_EQ(rec.status, SolveStatus::converged);
    EXPECT_DOUBLE_EQ(rec.residual, relative_residual(pattern_of(p), p.y, x));
    EXPECT_LT(rec.residual, 1e-3);
}

TEST(SolveRow, NormalizeIsTheScaledSolveTimesKappa)
{
    // Data in its own units (E|x|^2 = 1): scaled, solved and scaled back.
    const Simulation sim = simulate_recovery(128, 32, 1.0, 1e-6, 32);
    const Problem& p = sim.pb;
    const SolverSettings s = converging(p.n, 1.0);
    const double kappa = normalization_scale(p.n, p.jc[p.n], p.y);
    EXPECT_NEAR(kappa, std::sqrt(1.0 * p.n / 2), 0.3 * std::sqrt(1.0 * p.n / 2));

    std::vector<cplx> x = fixed_start(p.n, 6), xr = x;
    RowOutcome rec;
    solve_row(pattern_of(p), p.y, s, RowOptions{true, 1, 1e-2}, 0, current_time(), sweep_lines(s.disp), process_random(), x, rec);

    SolverSettings sc = s;
    std::vector<double> ys(p.y.size());
    scale_problem(kappa, p.y, sc, ys);
    EXPECT_EQ(sc.delta, s.delta / (kappa * kappa));
    EXPECT_EQ(sc.p_prms[2], s.p_prms[2] / (kappa * kappa));
    freeze_clock(6);
    cgamp(pattern_of(p), ys, sc, current_time(), sweep_lines(0), process_random(), xr);
    scale_result(kappa, xr);
    EXPECT_TRUE(same_bits(x, xr));
    EXPECT_TRUE(recovers(sim.truth, x, 1e-2));

    // Magnitudes that are all zero leave the problem unscaled.
    EXPECT_EQ(normalization_scale(4, 8, std::vector<double>(5, 0.0)), 1.0);
    EXPECT_EQ(normalization_scale(4, 8, std::vector<double>{1, INFINITY}), 1.0);
}

TEST(SolveRow, RestartsOnFailureAndOnHighResidual)
{
    const Problem p = simulate_recovery(96, 24, 2.0 / 24, 1e-8, 34).pb;
    SolverSettings s = converging(p.n, 2.0 / 24);
    s.t_max = 50;

    // A NaN noise variance fails every try: all K run and the last is kept, failed.
    SolverSettings bad = s;
    bad.delta = std::numeric_limits<double>::quiet_NaN();
    std::vector<cplx> x = fixed_start(p.n, 7);
    RowOutcome rec;
    testing::internal::CaptureStdout();
    solve_row(pattern_of(p), p.y, bad, RowOptions{false, 3, 1e-2}, 0, current_time(), sweep_lines(bad.disp), process_random(), x, rec);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail\nfail\nfail\n");
    EXPECT_EQ(rec.tries, 3);
    EXPECT_EQ(rec.status, SolveStatus::fail);
    EXPECT_TRUE(std::isnan(rec.residual));

    // A residual tolerance of 0 is never met: every try runs and the best is kept.
    std::vector<double> residuals;
    for (int k = 1; k <= 4; ++k) {
        std::vector<cplx> xk = fixed_start(p.n, 7);
        RowOutcome rk;
        solve_row(pattern_of(p), p.y, s, RowOptions{false, k, 0.0}, 5, current_time(), sweep_lines(s.disp), process_random(), xk, rk);
        EXPECT_EQ(rk.tries, k);
        residuals.push_back(rk.residual);
        EXPECT_DOUBLE_EQ(rk.residual, relative_residual(pattern_of(p), p.y, xk));
    }
    for (int k = 1; k < 4; ++k)
        EXPECT_LE(residuals[k], residuals[k - 1]);
    EXPECT_GT(residuals[0], residuals[3]) << "later tries start elsewhere and differ";

    // A try that ran out of sweeps is retried even under a generous tolerance;
    // one that converged meets it at once.
    x = fixed_start(p.n, 7);
    solve_row(pattern_of(p), p.y, s, RowOptions{false, 4, 10.0}, 5, current_time(), sweep_lines(s.disp), process_random(), x, rec);
    EXPECT_EQ(rec.tries, 4);
    EXPECT_EQ(rec.sweeps_total, 4 * s.t_max);
    s.t_max = 3000;
    x = fixed_start(p.n, 7);
    solve_row(pattern_of(p), p.y, s, RowOptions{false, 4, 10.0}, 5, current_time(), sweep_lines(s.disp), process_random(), x, rec);
    EXPECT_EQ(rec.tries, 1);
    EXPECT_EQ(rec.status, SolveStatus::converged);
    EXPECT_EQ(rec.sweeps_total, rec.sweeps);
}

TEST(SolveRow, AccelerateConvergesInFarFewerSweeps)
{
    const Simulation sim = simulate_recovery(256, 64, 1.0, 1e-6, 34);
    const Problem& p = sim.pb;
    SolverSettings s = converging(p.n, 1.0);
    s.eps = 1e-8;
    s.p_prms[0] = 1;
    struct Run {
        bool accelerate, mean_removal;
        const char* name;
        RowOutcome rec;
        double error = 0;
    } runs[] = {{false, false, "plain", {}}, {true, true, "accelerated", {}},
                {true, false, "accelerated, plain pattern", {}}};
    for (Run& r : runs) {
        std::vector<cplx> x = fixed_start(p.n, 8);
        RowOptions opt{true, 4, 1e-2};
        opt.accelerate = r.accelerate;
        opt.mean_removal = r.mean_removal;
        solve_row(pattern_of(p), p.y, s, opt, 0, current_time(), sweep_lines(s.disp), process_random(), x, r.rec);
        r.error = score_row(sim.truth, x).error;
    }
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.rec.status, SolveStatus::converged);
        EXPECT_LT(r.error, 1e-2);
        EXPECT_LT(r.rec.residual, 1e-2);
        if (r.accelerate) {
            EXPECT_LT(3 * r.rec.sweeps_total, runs[0].rec.sweeps_total)
                << r.rec.sweeps_total << " against " << runs[0].rec.sweeps_total;
        }
    }
    // The two accelerated sweeps reach one fixed point, the plain one's.
    EXPECT_LT(std::abs(runs[1].error - runs[0].error), 1e-3);
    EXPECT_LT(std::abs(runs[2].error - runs[0].error), 1e-3);
}

TEST(SolveRow, NanTryIsFollowedByAFixedDampingTryOfItsOwn)
{
    const Problem p = simulate_recovery(96, 24, 2.0 / 24, 1e-8, 33).pb;
    SolverSettings bad = converging(p.n, 2.0 / 24);
    bad.delta = std::numeric_limits<double>::quiet_NaN();
    for (const bool accelerate : {false, true}) {
        SCOPED_TRACE(accelerate);
        std::vector<cplx> x = fixed_start(p.n, 7);
        RowOptions opt{false, 3, 1e-2};
        opt.accelerate = accelerate;
        RowOutcome rec;
        testing::internal::CaptureStdout();
        solve_row(pattern_of(p), p.y, bad, opt, 0, current_time(), sweep_lines(bad.disp), process_random(), x, rec);
        // Each try, the fallback among them, fails on its first sweep and counts.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail\nfail\nfail\n");
        EXPECT_EQ(rec.tries, 3);
        EXPECT_EQ(rec.sweeps_total, 3);
        EXPECT_EQ(rec.status, SolveStatus::fail);
    }
}

TEST(SolveRow, RestartSeedsDifferAcrossRowsAndTries)
{
    std::vector<std::uint32_t> seen;
    for (int r = 0; r < 50; ++r)
        for (int k = 2; k < 6; ++k)
            seen.push_back(restart_seed(12345, r, k));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_NE(restart_seed(1, 0, 2), restart_seed(2, 0, 2));
}

// restart_seed's mix, murmur3's 32-bit finaliser over
// seed ^ row * 0x9E3779B1 ^ k * 0x85EBCA77, evaluated in Python. A change to the
// mix moves every retried row's start, so results under --seed change.
TEST(SolveRow, RestartSeedsAreTheRecordedOnes)
{
    struct Case {
        std::uint32_t seed;
        int row, k;
        std::uint32_t want;
    };
    const Case cases[] = {
        {0, 0, 2, 208551461u},
        {11, 0, 2, 3326613933u},
        {11, 0, 3, 356796732u},
        {13, 4, 2, 715647455u},
        {20240611, 5, 3, 862499795u},
        {4294967295u, 1000000, 9, 3540605080u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", row " << c.row << ", k " << c.k);
        EXPECT_EQ(restart_seed(c.seed, c.row, c.k), c.want);
    }
}

namespace {

// A problem whose every try ends at x = 0: its data come from a non-zero
// signal, but the file's prior says rho = 0, so the first sweep sets every
// unknown to 0 and the second, changing nothing, meets the stopping rule. The
// relative residual ||y - |F 0||| / ||y|| is then exactly 1.
struct ZeroFit {
    Problem pb = simulate_recovery(40, 10, 2.0 / 10, 1e-6, 3).pb;
    ZeroFit() { pb.s.p_prms[0] = 0; }
};

// The smallest noise variance whose bound noise_residual_factor sqrt(m delta) / ||y||
// reaches 1.
double delta_of_unit_noise_bound(const Problem& pb)
{
    double yy = 0;
    for (const double v : pb.y)
        yy += v * v;
    const auto bound = [&](double delta) {
        return noise_residual_factor * std::sqrt(pb.m * delta / yy);
    };
    double delta = yy / (noise_residual_factor * noise_residual_factor * pb.m);
    while (bound(delta) < 1)
        delta = std::nextafter(delta, INFINITY);
    while (bound(std::nextafter(delta, 0.0)) >= 1)
        delta = std::nextafter(delta, 0.0);
    EXPECT_EQ(bound(delta), 1.0) << "no delta puts the bound exactly at 1";
    return delta;
}

}  // namespace

// A try is accepted at a residual equal to its bound, max(residual_tol, the
// noise bound), and a row is misfit only strictly above residual_tol; the
// noise bound accepts a try without making its row fit.
TEST(SolveRow, AcceptanceAndMisfitBoundsAreInclusive)
{
    const ZeroFit zf;
    const Problem& p = zf.pb;
    const double at = delta_of_unit_noise_bound(p);
    struct Case {
        const char* what;
        double residual_tol, delta;
        int tries;  // tries run of 2
        SolveStatus status;
    };
    const Case cases[] = {
        {"residual_tol at the residual", 1.0, 1e-6, 1, SolveStatus::converged},
        {"residual_tol a step below", std::nextafter(1.0, 0.0), 1e-6, 2, SolveStatus::misfit},
        {"noise bound at the residual", 0.0, at, 1, SolveStatus::misfit},
        {"noise bound a step below", 0.0, std::nextafter(at, 0.0), 2, SolveStatus::misfit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SolverSettings s = p.s;
        s.delta = c.delta;
        std::vector<cplx> x = fixed_start(p.n, 5);
        RowOutcome rec;
        solve_row(pattern_of(p), p.y, s, RowOptions{false, 2, c.residual_tol}, 0, current_time(),
                  sweep_lines(0), process_random(), x, rec);
        EXPECT_EQ(rec.residual, 1.0);
        EXPECT_EQ(rec.sweeps, 2);
        EXPECT_EQ(rec.tries, c.tries);
        EXPECT_EQ(rec.status, c.status);
    }
}

// With no try accepted the row keeps the try of lowest residual, the earlier
// one on a tie, and a finite residual over a NaN. With t_max = 0 every try
// ends where it starts and none is accepted; try 2 starts from
// restart_seed(seed, row, 2), and try 1 from a start made to compare with it:
// its conjugate has the same residual to the last bit.
TEST(SolveRow, BestTryOnTiesIsTheEarlier)
{
    const Simulation sim = simulate_recovery(40, 10, 2.0 / 10, 1e-6, 3);
    const Problem& p = sim.pb;
    SolverSettings s = p.s;
    s.t_max = 0;
    const std::uint32_t seed = 77;
    const int row = 4;
    std::vector<cplx> second(static_cast<std::size_t>(p.n));
    RandomSource src;
    src.state = restart_seed(seed, row, 2);
    draw_start(p.n, src, second);

    std::vector<cplx> conjugate = second, far = second, with_nan = second;
    for (auto& v : conjugate)
        v = std::conj(v);
    for (auto& v : far)
        v *= 1e3;
    with_nan[0] = {NAN, 0};
    struct Case {
        const char* what;
        std::vector<cplx> first;
        bool keeps_first;
    };
    const Case cases[] = {
        {"equal residuals", conjugate, true},
        {"the first lower", sim.truth, true},
        {"the second lower", far, false},
        {"the first NaN", with_nan, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cplx> x = c.first;
        freeze_clock(seed);
        RowOutcome rec;
        solve_row(pattern_of(p), p.y, s, RowOptions{false, 2, 1.0}, row, current_time(),
                  sweep_lines(0), process_random(), x, rec);
        EXPECT_EQ(rec.tries, 2);
        EXPECT_TRUE(same_bits(x, c.keeps_first ? c.first : second));
        EXPECT_EQ(rec.residual, relative_residual(pattern_of(p), p.y, x));
    }
    EXPECT_EQ(relative_residual(pattern_of(p), p.y, conjugate),
              relative_residual(pattern_of(p), p.y, second));
}

namespace {

// ||y - |F x||| / ||y|| in long double, whose exponent range holds the squares
// of any double: the yardstick for the scaled norms. NaN when ||y|| = 0.
long double reference_residual(const Problem& p, std::span<const double> y, std::span<const cplx> x)
{
    std::vector<long double> re(y.size()), im(y.size());
    for (int i = 0; i < p.n; ++i)
        for (int k = p.jc[i]; k < p.jc[i + 1]; ++k) {
            re[p.ir[k]] += x[i].real();
            im[p.ir[k]] += x[i].imag();
        }
    long double num = 0, den = 0;
    for (std::size_t mu = 0; mu < y.size(); ++mu) {
        const long double d = y[mu] - std::sqrt(re[mu] * re[mu] + im[mu] * im[mu]);
        num += d * d;
        den += static_cast<long double>(y[mu]) * y[mu];
    }
    return den > 0 ? std::sqrt(num / den) : NAN;
}

// Scaled norms hold a relative residual to a few roundings of the long double one.
constexpr double scaled_tol = 1e-12;

}  // namespace

// Magnitudes and estimate scaled together by 1e-170 (their squares underflow),
// 1e170 (they overflow), 1e-300 or 1e300: the relative residual is scale-free and keeps
// its value, where the plain sums gave an absolute residual, a NaN or 0.
TEST(SolveRow, TheRelativeResidualKeepsItsValueAtTheEdgesOfADouble)
{
    const Simulation sim = simulate_recovery(96, 24, 2.0 / 24, 1e-8, 31);
    const Problem& p = sim.pb;
    std::vector<cplx> x = sim.truth;
    x[3] *= 1.5;  // a residual well above the rounding
    const double r0 = relative_residual(pattern_of(p), p.y, x);
    ASSERT_GT(r0, 1e-3);
    for (const double scale : {1e-170, 1e170, 1e-300, 1e300}) {
        SCOPED_TRACE(scale);
        std::vector<double> ys = p.y;
        std::vector<cplx> xs = x;
        for (double& v : ys)
            v *= scale;
        for (cplx& v : xs)
            v *= scale;
        const double r = relative_residual(pattern_of(p), ys, xs);
        const long double ref = reference_residual(p, ys, xs);
        EXPECT_NEAR(r, static_cast<double>(ref), scaled_tol * static_cast<double>(ref));
        EXPECT_NEAR(r, r0, scaled_tol * r0);
        // The estimate at the solver's scale, the data far from it: a huge but
        // finite relative residual.
        const double far = relative_residual(pattern_of(p), ys, x);
        const long double far_ref = reference_residual(p, ys, x);
        EXPECT_TRUE(std::isfinite(far));
        EXPECT_NEAR(far, static_cast<double>(far_ref), scaled_tol * static_cast<double>(far_ref));
    }
    // On ordinary scales the residual is the plain sums' to the last bit.
    double num = 0, den = 0;
    std::vector<cplx> z(p.y.size());
    for (int i = 0; i < p.n; ++i)
        for (int k = p.jc[i]; k < p.jc[i + 1]; ++k)
            z[p.ir[k]] += x[i];
    for (std::size_t mu = 0; mu < p.y.size(); ++mu) {
        const double d = p.y[mu] - std::sqrt(z[mu].real() * z[mu].real() + z[mu].imag() * z[mu].imag());
        num += d * d;
        den += p.y[mu] * p.y[mu];
    }
    EXPECT_EQ(r0, std::sqrt(num / den));
    // ||y|| = 0: there is no relative residual.
    EXPECT_TRUE(std::isnan(relative_residual(pattern_of(p), std::vector<double>(p.y.size(), 0.0), x)));
}

// Magnitudes at the edges of a double, solved with the file's settings as they
// are (so nothing can fit) or normalized (the prior's variance then under- or
// overflows): whatever the solve does, its residual is the true one and a row
// is converged only when that residual is within the tolerance. Before, data at
// 1e-170 was reported converged with the absolute residual 4.7e-6.
TEST(SolveRow, NoRowAtTheEdgesOfADoubleIsFalselyConverged)
{
    const Problem p = simulate_recovery(96, 24, 2.0 / 24, 1e-8, 31).pb;
    for (const double scale : {1e-170, 1e170, 1e-300})
        for (const bool normalize : {false, true})
            for (const bool accelerate : {false, true}) {
                SCOPED_TRACE(testing::Message() << "scale " << scale << (normalize ? " normalized" : "")
                                                << (accelerate ? " accelerated" : ""));
                std::vector<double> ys = p.y;
                for (double& v : ys)
                    v *= scale;
                SolverSettings s = converging(p.n, 2.0 / 24);
                if (normalize) {
                    s.delta *= scale * scale;
                    s.p_prms[2] *= scale * scale;
                }
                RowOptions opt{normalize, 2, 1e-2};
                opt.accelerate = accelerate;
                std::vector<cplx> x = fixed_start(p.n, 4);
                RowOutcome rec;
                testing::internal::CaptureStdout();
                solve_row(pattern_of(p), ys, s, opt, 0, current_time(), sweep_lines(0),
                          process_random(), x, rec);
                testing::internal::GetCapturedStdout();
                const long double ref = reference_residual(p, ys, x);
                if (std::isnan(ref)) {
                    EXPECT_TRUE(std::isnan(rec.residual));
                } else {
                    EXPECT_NEAR(rec.residual, static_cast<double>(ref),
                                scaled_tol * static_cast<double>(ref));
                }
                if (rec.status == SolveStatus::converged || rec.status == SolveStatus::t_max) {
                    EXPECT_LE(rec.residual, opt.residual_tol);
                }
                if (!normalize) {
                    EXPECT_NE(rec.status, SolveStatus::converged) << rec.residual;
                }
            }
}

// y = 0: no relative residual exists. A plain solve sweeps as usual and is
// misfit; an accelerated one, whose gated stops could never open, runs no sweep
// and fails, its estimate NaN (written as failed entries are).
TEST(SolveRow, MagnitudesAllZeroAreNeverAFit)
{
    Problem p = simulate_recovery(40, 10, 2.0 / 10, 1e-6, 3).pb;
    std::fill(p.y.begin(), p.y.end(), 0.0);
    for (const bool accelerate : {false, true}) {
        SCOPED_TRACE(accelerate);
        RowOptions opt{false, 3, 1e-2};
        opt.accelerate = accelerate;
        std::vector<cplx> x = fixed_start(p.n, 4);
        RowOutcome rec;
        testing::internal::CaptureStdout();
        solve_row(pattern_of(p), p.y, p.s, opt, 0, current_time(),
                  sweep_lines(0), process_random(), x, rec);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(std::isnan(rec.residual));
        if (accelerate) {
            EXPECT_EQ(rec.status, SolveStatus::fail);
            EXPECT_EQ(rec.sweeps_total, 0);
            EXPECT_EQ(rec.tries, 1);
            EXPECT_TRUE(std::isnan(x[0].real()));
            EXPECT_EQ(out, "fail\n");
        } else {
            EXPECT_EQ(rec.status, SolveStatus::misfit);
            EXPECT_EQ(rec.tries, 3);
        }
    }
}

}  // namespace velmora
