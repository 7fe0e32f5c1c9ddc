#include "learn.hpp"

#include <gsl/gsl_integration.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
// What the closed forms keep against a GSL quadrature asked for 1e-12.
constexpr double quad_tol = 1e-9;

// |got - want| <= rel |want|.
::testing::AssertionResult near(double got, double want, double rel)
{
    if (std::abs(got - want) <= rel * std::abs(want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs " << want << " (rel " << rel << ")";
}

// Integrates f over [a, b] with GSL's adaptive rule, the interval first cut at
// the given interior points (where the integrand peaks).
template <class F>
double integrate(F f, double a, double b, std::vector<double> cuts)
{
    std::vector<double> pts{a};
    std::sort(cuts.begin(), cuts.end());
    for (double c : cuts)
        if (c > pts.back() && c < b)
            pts.push_back(c);
    pts.push_back(b);
    gsl_function g;
    g.function = [](double x, void* p) { return (*static_cast<F*>(p))(x); };
    g.params = &f;
    gsl_integration_workspace* w = gsl_integration_workspace_alloc(2000);
    double result = 0;
    double err = 0;
    gsl_integration_qagp(&g, pts.data(), pts.size(), 0, 1e-12, 2000, w, &result, &err);
    gsl_integration_workspace_free(w);
    return result;
}

// E|u - z|^2 by quadrature over the lost phase: u = y e^{i theta} has the
// density exp(-|u - p|^2 / (tau + delta)) on the circle (z ~ CN(p, tau) plus
// noise of variance delta), and given u, z ~ CN((delta p + tau u) / (delta + tau),
// tau delta / (tau + delta)). No Bessel function enters.
double noise_by_quadrature(double y, cplx p, double tau, double delta)
{
    const double t0 = std::arg(p);
    const double pi = std::numbers::pi;
    const double shift = (y - std::abs(p)) * (y - std::abs(p));
    const auto weight = [&](double th) {
        const cplx u = std::polar(y, th);
        return std::exp(-(std::norm(u - p) - shift) / (tau + delta));
    };
    const auto moment = [&](double th) {
        const cplx u = std::polar(y, th);
        const cplx m = (delta * p + tau * u) / (delta + tau);
        return weight(th) * (std::norm(u - m) + tau * delta / (tau + delta));
    };
    return integrate(moment, t0 - pi, t0 + pi, {t0}) / integrate(weight, t0 - pi, t0 + pi, {t0});
}

// Normal density of mean mu and variance var at t.
double normal_pdf(double t, double mu, double var)
{
    return std::exp(-(t - mu) * (t - mu) / (2 * var)) / std::sqrt(2 * std::numbers::pi * var);
}

// The support probability and E[|x - xm|^2 | support] of x (0 with probability
// 1 - rho, else CN(xm, xv): xv / 2 per part) given r ~ CN(x, sig) (sig / 2 per
// part), by quadrature over each part of x.
void prior_by_quadrature(cplx r, double sig, double rho, double xm, double xv, double& pi,
                         double& e)
{
    const double a = xv / 2;
    const double b = sig / 2;
    double z_on = 1;
    double z_off = 1;
    e = 0;
    const double parts[2][2] = {{r.real(), xm}, {r.imag(), 0}};
    for (const auto& part : parts) {
        const double rr = part[0];
        const double mu = part[1];
        const double peak = (a * rr + b * mu) / (a + b);
        const double w = 60 * std::sqrt(std::max(a, b));
        const double lo = std::min(rr, mu) - w;
        const double hi = std::max(rr, mu) + w;
        const auto dens = [&](double t) { return normal_pdf(t, mu, a) * normal_pdf(rr, t, b); };
        const auto mom = [&](double t) { return (t - mu) * (t - mu) * dens(t); };
        const double z = integrate(dens, lo, hi, {rr, mu, peak});
        e += integrate(mom, lo, hi, {rr, mu, peak}) / z;
        z_on *= z;
        z_off *= normal_pdf(rr, 0, b);
    }
    pi = rho * z_on / (rho * z_on + (1 - rho) * z_off);
}

// A circular complex normal of variance var (var / 2 per part).
cplx circular(gsl_rng* g, double var)
{
    const double sd = std::sqrt(var / 2);
    const double re = gsl_ran_gaussian(g, sd);
    const double im = gsl_ran_gaussian(g, sd);
    return {re, im};
}

}  // namespace

TEST(Learn, NoiseMomentMatchesQuadratureOverThePhase)
{
    struct Case {
        double y;
        cplx p;
        double tau, delta;
        const char* what;
    } cases[] = {
        {1.0, {0.8, 0.3}, 0.1, 0.05, "moderate concentration"},
        {2.0, {1.9, -0.4}, 1e-3, 1e-4, "kappa ~ 7000: a good fit"},
        {1.0, {0.01, 0}, 1.0, 2.0, "kappa ~ 0.007"},
        {3.0, {-1.0, 2.0}, 0.01, 10.0, "noise far above the belief's variance"},
        {0.5, {0, 0}, 0.2, 0.3, "p = 0: the phase is uniform"},
        {0.0, {1, 1}, 0.5, 0.5, "y = 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double got = noise_sum(std::span(&c.y, 1), std::span(&c.p, 1), std::span(&c.tau, 1),
                                     c.delta);
        EXPECT_TRUE(near(got, noise_by_quadrature(c.y, c.p, c.tau, c.delta), quad_tol));
    }
}

TEST(Learn, NoiseMomentKeepsItsAccuracyAtTheDeltaFloor)
{
    // y = |o| = 1, v = delta = 1e-12 (the floor of a learned delta at mean y^2 1):
    // kappa = 1e12, where 1 - I1/I0 = 1 / (2 kappa) to 1 part in 1e12 (the
    // large-argument expansion, Abramowitz & Stegun 9.7.1), so
    // E|u - z|^2 = (1/2)^2 2 / (2 kappa) + v / 2 = 7.5e-13.
    const double y = 1;
    const cplx o{1, 0};
    const double v = learn_delta_min;
    EXPECT_TRUE(near(noise_sum(std::span(&y, 1), std::span(&o, 1), std::span(&v, 1), v),
                     7.5e-13, 1e-4));
}

TEST(Learn, PriorMomentsMatchQuadrature)
{
    struct Case {
        cplx r;
        double sig, rho, xm, xv;
        const char* what;
    } cases[] = {
        {{1, 0}, 1, 0.5, 0, 1, "the prior's worked example"},
        {{0.3, -0.2}, 0.05, 0.2, 0, 0.5, "sparse, precise"},
        {{1.5, 0.7}, 0.1, 0.5, 1.0, 0.3, "xm shifts the real part"},
        {{0.1, 0.1}, 2.0, 0.9, 0, 4, "weak evidence"},
        {{2, -1}, 0.5, 1.0, 0, 1, "rho = 1: support is certain"},
        {{0.05, 0}, 0.01, 0.3, 0, 1, "r near 0: support unlikely"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double pi = 0;
        double e = 0;
        prior_by_quadrature(c.r, c.sig, c.rho, c.xm, c.xv, pi, e);
        double rho = 0;
        double xv = 0;
        const std::array<double, 3> prm{c.rho, c.xm, c.xv};
        prior_update(std::span(&c.r, 1), std::span(&c.sig, 1), prm, rho, xv);
        EXPECT_TRUE(near(rho, pi, quad_tol));
        EXPECT_TRUE(near(xv, e, quad_tol));
    }
    // Several unknowns: rho is the mean probability, xv the probability-weighted mean.
    const std::array<cplx, 2> r{cplx{0.3, -0.2}, cplx{1.2, 0.4}};
    const std::array<double, 2> sig{0.05, 0.2};
    const std::array<double, 3> prm{0.4, 0.1, 0.5};
    std::array<double, 2> pi{};
    std::array<double, 2> e{};
    for (int i = 0; i < 2; ++i)
        prior_by_quadrature(r[i], sig[i], prm[0], prm[1], prm[2], pi[i], e[i]);
    double rho = 0;
    double xv = 0;
    prior_update(r, sig, prm, rho, xv);
    EXPECT_TRUE(near(rho, (pi[0] + pi[1]) / 2, quad_tol));
    EXPECT_TRUE(near(xv, (pi[0] * e[0] + pi[1] * e[1]) / (pi[0] + pi[1]), quad_tol));
}

TEST(Learn, PriorUpdateStaysPutWithoutEvidence)
{
    // An unknown no measurement sees (sig = inf) must not move rho or xv: an
    // update that counted the prior's variance per part twice would double xv.
    const std::array<cplx, 2> r{cplx{0.3, 0.1}, cplx{-2, 5}};
    const std::array<double, 3> prm{0.37, 0.2, 1.7};
    for (double s : {inf, 1e300}) {
        const std::array<double, 2> sig{s, s};
        double rho = 0;
        double xv = 0;
        prior_update(r, sig, prm, rho, xv);
        EXPECT_TRUE(near(rho, prm[0], 1e-12)) << s;
        EXPECT_TRUE(near(xv, prm[2], 1e-12)) << s;
    }
    // No support anywhere: rho = 0 and xv as it was.
    double rho = 1;
    double xv = 0;
    const std::array<double, 3> none{0, 0, 1.7};
    const double sig1 = 0.1;
    prior_update(std::span(&r[0], 1), std::span(&sig1, 1), none, rho, xv);
    EXPECT_EQ(rho, 0);
    EXPECT_EQ(xv, 1.7);
}

TEST(Learn, PriorUpdatesFindTheSimulatedRhoAndXv)
{
    // x drawn as the simulator draws it (support with probability rho, then
    // xm + CN(0, xv)), observed as r ~ CN(x, sig); EM from wrong starts.
    gsl_rng* g = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(g, 7);
    const double rho_true = 0.3;
    const double xm = 0.5;
    const double xv_true = 2.0;
    const std::size_t n = 20000;
    std::vector<cplx> r(n);
    std::vector<double> sig(n, 0.2);
    for (std::size_t i = 0; i < n; ++i) {
        const cplx x = gsl_rng_uniform(g) < rho_true ? xm + circular(g, xv_true) : cplx{};
        r[i] = x + circular(g, sig[i]);
    }
    gsl_rng_free(g);

    LearnState st;
    const std::array<double, 3> wrong{1.0, xm, 10 * xv_true};
    learn_start(st, learn_rho | learn_xv, 0, {}, 1.0, wrong);
    int sweeps = 0;
    while (!learn_settled(st) && sweeps < 1000) {
        learn_sweep(st, {}, {}, {}, r, sig, 1e-10);
        ++sweeps;
    }
    EXPECT_TRUE(learn_settled(st));
    EXPECT_NEAR(st.prmts[0], rho_true, 0.02);
    EXPECT_TRUE(near(st.prmts[2], xv_true, 0.05));
    EXPECT_EQ(st.prmts[1], xm);
    EXPECT_EQ(st.delta, 1.0);  // not learned
}

TEST(Learn, DeltaComesBackFromAHundredfoldWrongStart)
{
    // A known truth seen through a binary pattern; the channel's belief is the
    // true F x with a small perturbation of variance tau, as a sweep near the
    // fit holds it. Iterating the update from 100 x and 1/100 x the true delta
    // (40 dB and 20 dB) must return within a factor 1.25.
    gsl_rng* g = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(g, 11);
    const int n = 64;
    const int m = 256;
    std::vector<cplx> x(n);
    for (cplx& xi : x)
        xi = gsl_rng_uniform(g) < 0.5 ? circular(g, 2.0 / n) : cplx{};
    std::vector<cplx> z(m);
    double energy = 0;
    for (int mu = 0; mu < m; ++mu) {
        for (int i = 0; i < n; ++i)
            if (gsl_rng_uniform(g) < 0.3)
                z[mu] += x[i];
        energy += std::norm(z[mu]) / m;
    }
    for (double snr : {1e-4, 1e-2}) {
        const double delta_true = snr * energy;
        const double tau = 0.01 * delta_true;
        std::vector<double> y(m);
        std::vector<cplx> p(m);
        const std::vector<double> v(m, tau);
        for (int mu = 0; mu < m; ++mu) {
            y[mu] = std::abs(z[mu] + circular(g, delta_true));
            p[mu] = z[mu] + circular(g, tau);
        }
        for (double start : {100.0, 0.01}) {
            SCOPED_TRACE(::testing::Message() << "noise " << snr << ", start x" << start);
            double delta = start * delta_true;
            for (int k = 0; k < 200; ++k)
                delta = noise_sum(y, p, v, delta) / m;
            EXPECT_GT(delta / delta_true, 1 / 1.25);
            EXPECT_LT(delta / delta_true, 1.25);
        }
        // The safeguarded path: low start, the settle rule.
        SCOPED_TRACE(::testing::Message() << "noise " << snr << ", learned");
        LearnState st;
        learn_start(st, learn_delta, 2, y, 100 * delta_true, std::array<double, 3>{0.5, 0, 1});
        int sweeps = 0;
        while (!learn_settled(st) && sweeps < 1000) {
            learn_sweep(st, y, p, v, {}, {}, 1e-10);
            ++sweeps;
        }
        EXPECT_TRUE(learn_settled(st));
        EXPECT_GT(st.delta / delta_true, 1 / 1.25);
        EXPECT_LT(st.delta / delta_true, 1.25);
    }
    gsl_rng_free(g);
}

TEST(Learn, PooledDeltaWeighsRowsByTheirMeasurements)
{
    const std::array<double, 2> sums{6, 1};  // row means 2 and 1
    const std::array<int, 2> m{3, 1};
    EXPECT_EQ(pooled_delta(sums, m), 1.75);
}

TEST(Learn, ParsesTheNamesOfTheLearnedParameters)
{
    struct Case {
        const char* text;
        unsigned mask;      // when accepted
        const char* error;  // a part of the message, or nullptr
    } cases[] = {
        {"delta", learn_delta, nullptr},
        {"rho,xv", learn_rho | learn_xv, nullptr},
        {"xv,delta,rho", learn_all, nullptr},
        {"all", learn_all, nullptr},
        {"delta,delta", learn_delta, nullptr},
        {"", 0, "empty name"},
        {"delta,", 0, "empty name"},
        {",rho", 0, "empty name"},
        {"foo", 0, "\"foo\" is no parameter"},
        {"delta,Rho", 0, "\"Rho\" is no parameter"},
        {"delta rho", 0, "\"delta rho\" is no parameter"},
        {"xm", 0, "\"xm\" is no parameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned mask = 0x100;
        const std::string err = parse_learn(c.text, mask);
        if (c.error) {
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
            EXPECT_NE(err.find("delta, rho, xv"), std::string::npos) << err;
            EXPECT_EQ(mask, 0x100u);
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(mask, c.mask);
        }
    }
}

TEST(Learn, StartsEveryTryLow)
{
    const std::array<double, 3> y{1, 2, 3};  // mean y^2 = 14 / 3
    const double y2 = 14.0 / 3;
    struct Case {
        unsigned mask;
        std::array<double, 3> file;
        double delta, rho;
        const char* what;
    } cases[] = {
        {learn_all, {1.0, 0.2, 3.0}, learn_delta_start * y2, learn_rho_start_max,
         "rho = 1 is absorbing: it starts at 0.9"},
        {learn_all, {0.0, 0.2, 3.0}, learn_delta_start * y2, learn_rho_min,
         "rho = 0 is absorbing: it starts at its clip"},
        {learn_all, {0.4, 0.2, 3.0}, learn_delta_start * y2, 0.4, "a rho within bounds is kept"},
        {learn_xv, {1.0, 0.2, 3.0}, 0.5, 1.0, "what is not learned keeps the file's value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LearnState st;
        learn_start(st, c.mask, 0, y, 0.5, c.file);
        EXPECT_EQ(st.y2, y2);
        EXPECT_EQ(st.delta, c.delta);
        EXPECT_EQ(st.prmts[0], c.rho);
        EXPECT_EQ(st.prmts[1], c.file[1]);
        EXPECT_EQ(st.prmts[2], c.file[2]);
        // A restart after updates returns to the same start.
        learn_apply(st, 0.3 * y2, 0.6, 7.0);
        learn_apply(st, 0.3 * y2, 0.6, 7.0);
        ASSERT_TRUE(learn_settled(st));
        learn_restart(st);
        EXPECT_EQ(st.delta, c.delta);
        EXPECT_EQ(st.prmts[0], c.rho);
        EXPECT_EQ(st.prmts[2], c.file[2]);
        EXPECT_EQ(st.updates, 0);
        EXPECT_FALSE(learn_settled(st));
    }
    // Magnitudes all 0: delta has no scale, the file's stays and is never changed.
    LearnState st;
    const std::array<double, 2> zero{0, 0};
    learn_start(st, learn_all, 0, zero, 0.5, std::array<double, 3>{0.5, 0, 1});
    EXPECT_EQ(st.delta, 0.5);
    learn_apply(st, 0.1, 0.5, 1);
    EXPECT_EQ(st.delta, 0.5);
}

TEST(Learn, BurnInAndTheFloorHoldUpdatesBack)
{
    LearnState st;
    const std::array<double, 1> y{1};
    learn_start(st, learn_all, 3, y, 0.5, std::array<double, 3>{0.5, 0, 1});
    EXPECT_FALSE(learn_due(st, false));
    EXPECT_FALSE(learn_due(st, false));
    EXPECT_FALSE(learn_due(st, false));
    EXPECT_TRUE(learn_due(st, false));
    EXPECT_FALSE(learn_due(st, true));
    EXPECT_TRUE(learn_due(st, false));
    EXPECT_EQ(st.accepted, 6);

    const double vnf = 1e-10;
    const double floor = 0.1 * vnf;
    EXPECT_TRUE(sig_at_floor(std::array<double, 2>{1, floor}, vnf));
    EXPECT_FALSE(sig_at_floor(std::array<double, 2>{1, std::nextafter(floor, 1.0)}, vnf));
    EXPECT_FALSE(sig_at_floor({}, vnf));

    // learn_sweep skips a sweep at the floor and leaves everything as it was.
    const std::array<cplx, 1> o{cplx{1, 0}};
    const std::array<double, 1> v{0.1};
    const std::array<cplx, 2> r{cplx{1, 0}, cplx{0, 0}};
    const LearnState before = st;
    EXPECT_FALSE(learn_sweep(st, y, o, v, r, std::array<double, 2>{0.1, floor}, vnf));
    EXPECT_EQ(st.delta, before.delta);
    EXPECT_EQ(st.prmts, before.prmts);
    EXPECT_EQ(st.updates, 0);
    EXPECT_TRUE(learn_sweep(st, y, o, v, r, std::array<double, 2>{0.1, 0.1}, vnf));
    EXPECT_EQ(st.updates, 1);

    // Nothing learned: never due, always settled.
    LearnState off;
    learn_start(off, 0, 0, y, 0.5, std::array<double, 3>{0.5, 0, 1});
    EXPECT_FALSE(learn_due(off, false));
    EXPECT_TRUE(learn_settled(off));
}

TEST(Learn, UpdatesAreClipped)
{
    const std::array<double, 2> y{2, 2};  // mean y^2 = 4
    struct Case {
        double delta, rho, xv;              // the update
        double want_delta, want_rho, want_xv;
        const char* what;
    } cases[] = {
        {1e3, 1.5, 2.0, learn_delta_max * 4, learn_rho_max, 2.0, "above the clips"},
        {1e-20, 0.0, 2.0, learn_delta_min * 4, learn_rho_min, 2.0, "below the clips"},
        {learn_delta_min * 4, learn_rho_min, 2.0, learn_delta_min * 4, learn_rho_min, 2.0,
         "on the lower clips"},
        {qnan, qnan, qnan, learn_delta_start * 4, 0.5, 1.0, "NaN updates change nothing"},
        {inf, inf, -1.0, learn_delta_start * 4, 0.5, 1.0, "infinite updates and a negative xv change nothing"},
        {0.1, 0.2, 0.0, 0.1, 0.2, 1.0, "a zero xv changes nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LearnState st;
        learn_start(st, learn_all, 0, y, 0.5, std::array<double, 3>{0.5, 0, 1.0});
        learn_apply(st, c.delta, c.rho, c.xv);
        EXPECT_EQ(st.delta, c.want_delta);
        EXPECT_EQ(st.prmts[0], c.want_rho);
        EXPECT_EQ(st.prmts[2], c.want_xv);
    }
}

TEST(Learn, SettlesOnlyAfterTwoUpdatesAndASmallChange)
{
    const std::array<double, 1> y{1};
    LearnState st;
    learn_start(st, learn_all, 0, y, 0.5, std::array<double, 3>{0.5, 0, 1.0});
    EXPECT_FALSE(learn_settled(st));
    learn_apply(st, st.delta, 0.5, 1.0);  // no change, but one update only
    EXPECT_EQ(st.change, 0);
    EXPECT_FALSE(learn_settled(st));
    learn_apply(st, st.delta, 0.5, 1.02);  // xv moves 2 %
    EXPECT_FALSE(learn_settled(st));
    learn_apply(st, st.delta * 1.005, 0.5, 1.02);  // delta moves 0.5 %
    EXPECT_TRUE(learn_settled(st));
    learn_apply(st, st.delta, 0.49, 1.02);  // rho moves 2 %
    EXPECT_FALSE(learn_settled(st));
    // A parameter that is not learned does not count in the change.
    learn_start(st, learn_delta, 0, y, 0.5, std::array<double, 3>{0.5, 0, 1.0});
    learn_apply(st, st.delta, 0.1, 10);
    learn_apply(st, st.delta, 0.9, 0.1);
    EXPECT_TRUE(learn_settled(st));
    EXPECT_EQ(st.prmts[0], 0.5);
    EXPECT_EQ(st.prmts[2], 1.0);
}

}  // namespace velmora
