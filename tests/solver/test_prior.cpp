#include "cgb.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace velmora {

namespace {

struct PriorCase {
    const char* what;
    std::complex<double> r;
    double sig;
    std::array<double, 3> prm;  // rho, xm, xv
    double vnf;
    std::complex<double> a;
    double c;
    double tol;
};

::testing::AssertionResult close(double got, double want, double rel)
{
    if (std::isnan(want) && std::isnan(got))
        return ::testing::AssertionSuccess();
    if (std::abs(got - want) <= rel * std::abs(want) || got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs " << want;
}

}  // namespace

TEST(Prior, WorkedExampleAndEdges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double ulps = 4 * std::numeric_limits<double>::epsilon();
    const PriorCase cases[] = {
        // From scalar_reference.py: z = 0.5 e^-0.25 + 0.25.
        {"worked", {1, 0}, 1, {0.5, 0, 1}, 1, {0.19549565757971596, 0}, 0.22526029590838218, ulps},
        // rho = 1: a = M and c = s. Here s = 0.4, M = (2 (2 - i) + 0.5 * 0.3) / 2.5.
        {"rho = 1", {2, -1}, 0.5, {1, 0.3, 2}, 1, {1.66, -0.8}, 0.4, 8 * ulps},
        // xm shifts the real part only: M = (0 + 1 * 2) / 2.
        {"xm real", {0, 0}, 1, {1, 2, 1}, 1, {1, 0}, 0.5, ulps},
        // rho = 0: a = 0 and c = 0 becomes 0.1 vnf.
        {"rho = 0", {1, 1}, 1, {0, 0, 1}, 3, {0, 0}, 0.30000000000000004, 0},
        // z underflows (alpha ~ -1e9, rho tiny): z = 0.1 vnf, a = (rho sig/(sig+xv)) M / z.
        {"z floor", {1e3, 0}, 1e-3, {1e-300, 0, 1}, 1, {1e-300 * 1e-3 / 1.001 * (1e3 / 1.001) / 0.1, 0},
         0.1, 8 * ulps},
        // An infinite sig makes s and M NaN: a is NaN, c is floored.
        {"infinite sig", {1, 0}, inf, {0.5, 0, 1}, 1, {nan, nan}, 0.1, 0},
        // Found by a search in double arithmetic: c comes out at -1.2e-7 by
        // cancellation between (|M|^2 + 2s) and |a|^2, and is floored.
        {"negative c", {-34.87742347146329, 39956.148557015236}, 2.5139078295851618e-08,
         {1, 0, 0.011655927998221327}, 1, {-34.8773482492769, 39956.06238124435}, 0.1, 8 * ulps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::complex<double> a{-9, -9};
        double cv = -9;
        prior(c.r, c.sig, c.prm, c.vnf, a, cv);
        EXPECT_TRUE(close(a.real(), c.a.real(), c.tol));
        EXPECT_TRUE(close(a.imag(), c.a.imag(), c.tol));
        EXPECT_TRUE(close(cv, c.c, c.tol));
    }
}

TEST(Prior, VarianceIsNeverLeftTinyOrNegative)
{
    // Sweep pseudo-observations far beyond the prior's scale: c must stay >= 1e-18
    // or be exactly the floor.
    for (double rm : {1e-20, 1e-3, 1.0, 1e3, 1e8, 1e15})
        for (double sig : {1e-30, 1e-10, 1e-3, 1.0, 1e10})
            for (double rho : {1e-12, 0.1, 0.5, 1.0}) {
                std::complex<double> a;
                double c = 0;
                prior({rm, -rm}, sig, std::array<double, 3>{rho, 0.1, 0.02}, 1e-6, a, c);
                ASSERT_TRUE(std::isfinite(c));
                ASSERT_TRUE(c >= prior_c_floor || c == 0.1 * 1e-6) << rm << " " << sig << " " << rho;
            }
}

// Both floors compare strictly: a z or c exactly at its floor is kept, one a
// step below becomes 0.1 vnf (here 0.1). The inputs were found by a search in
// double arithmetic: with rho = 1, xm = 0 and xv = 1, z = sig / (sig + 1) is
// exactly 1e-12 at sig = 1.000000000001e-12; with r = 0 and sig = xv = t,
// c = t / 2 is exactly 1e-18 at t = 2e-18.
TEST(Prior, FloorsCompareStrictly)
{
    const double z_at = 1.000000000001e-12, c_at = 2e-18;
    const double z_below = std::nextafter(z_at, 0.0), c_below = std::nextafter(c_at, 0.0);
    const double ulps = 4 * std::numeric_limits<double>::epsilon();
    // M = r xv / (sig + xv) = 1 / (sig + 1), and a = (sig / (sig + 1)) M / z.
    const double M_at = 1 / (z_at + 1), M_below = 1 / (z_below + 1);
    struct Case {
        const char* what;
        std::complex<double> r;
        double sig, xv;
        double a, c;  // a is real here
        double tol_c;
    };
    const Case cases[] = {
        // Kept: z cancels, a = M, and c = s up to the cancellation in |M|^2 - |a|^2.
        {"z at its floor", {1, 0}, z_at, 1, M_at, z_at / (z_at + 1), 1e-3},
        // Floored: a and c are divided by 0.1 instead of z; c ~ 0.5 (sig / (sig + 1)) |M|^2 / 0.1.
        {"z below its floor", {1, 0}, z_below, 1, z_below / (z_below + 1) * M_below / 0.1,
         0.5 * z_below / (z_below + 1) / 0.1, 1e-3},
        {"c at its floor", {0, 0}, c_at, c_at, 0, 1e-18, 0},
        {"c below its floor", {0, 0}, c_below, c_below, 0, 0.1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::complex<double> a{-9, -9};
        double cv = -9;
        prior(c.r, c.sig, std::array<double, 3>{1, 0, c.xv}, 1.0, a, cv);
        EXPECT_TRUE(close(a.real(), c.a, ulps));
        EXPECT_EQ(a.imag(), 0);
        EXPECT_TRUE(close(cv, c.c, c.tol_c));
    }
}

}  // namespace velmora
