#include "cpr.hpp"

#include <cmath>
#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>
#include <limits>

namespace velmora {

namespace {

const double qnan = std::numeric_limits<double>::quiet_NaN();

// Relative closeness, absolute below 1e-300 so exact zeros compare.
::testing::AssertionResult close(double got, double want, double rel)
{
    if (std::isnan(want) && std::isnan(got))
        return ::testing::AssertionSuccess();
    const double err = std::abs(got - want);
    if (err <= rel * std::abs(want) || err < 1e-300)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs " << want << " (rel " << err / std::abs(want) << ")";
}

struct ChannelCase {
    const char* what;
    double y;
    std::complex<double> o;
    double v, delta, vnf;
    std::complex<double> g;
    double dg;
    double tol_g, tol_dg;
};

}  // namespace

// Expected values from tests/solver/scalar_reference.py unless derived in the comment.
TEST(Channel, WorkedExamplesAndEdges)
{
    gsl_set_error_handler_off();
    const double ratio_tol = 1e-14;  // the Bessel ratio's accuracy, with room for a few roundings
    const ChannelCase cases[] = {
        // y = 0: phi = 0, R0 = 1, g = -o / (delta + v), var = v delta / (v + delta).
        {"y = 0", 0, {1, 1}, 1, 1, 1, {-0.5, -0.5}, -0.5, 0, 0},
        // o = 0 stands in as 1e-12 + 0i; y = 1e12 makes phi = 1.
        {"o = 0", 1e12, {0, 0}, 1, 1, 1, {223194982948.26724, 0}, 2.001839995867227e+23, ratio_tol, ratio_tol},
        // |o| exactly 1e-12 keeps its direction; just below, the real stand-in takes over.
        {"|o| = 1e-12", 1e12, {0, 1e-12}, 1, 1, 1, {0, 223194982948.26724}, 2.001839995867227e+23, ratio_tol, ratio_tol},
        {"|o| < 1e-12", 1e12, {0, 0.99e-12}, 1, 1, 1, {223194982948.26724, 0}, 2.001839995867227e+23, ratio_tol, ratio_tol},
        {"NaN o", 1, {qnan, 0}, 1, 1, 1, {qnan, qnan}, qnan, 0, 0},
        // phi = 1e10: the scaled functions give R0 = 1 - 5e-11 without overflow; dg
        // inherits the cancellation in 1 - R0^2 (relative error ~1e-6).
        {"large y|o|", 1e5, {1e5, 0}, 1, 1, 1, {-2.5000000000625e-06, 0}, -0.25, 1e-5, 1e-5},
        {"phi = 2.5", 2, {0.3, -0.4}, 0.7, 0.1, 1, {0.7724951213832149, -1.02999349517762},
         1.3423748511158917, ratio_tol, ratio_tol},
        // Negative y: phi < 0 and R0 < 0 (I1 odd, I0 even).
        {"negative y", -1, {1, 0}, 1, 1, 1, {-0.27680501705173277, 0}, -0.29981600041327733,
         ratio_tol, ratio_tol},
        // var = 0.5e-13 is floored to 0.1 vnf: dg = (1/v)(0.1 vnf / v - 1).
        {"var floor", 0, {1, 0}, 1e-13, 1e-13, 2, {-0.5e13, 0}, (1 / 1e-13) * (0.2 / 1e-13 - 1), 1e-15, 1e-15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::complex<double> g{-99, -99};
        double dg = -99;
        channel(c.y, c.o, c.v, c.delta, c.vnf, g, dg);
        EXPECT_TRUE(close(g.real(), c.g.real(), c.tol_g));
        EXPECT_TRUE(close(g.imag(), c.g.imag(), c.tol_g));
        EXPECT_TRUE(close(dg, c.dg, c.tol_dg));
    }
}

// The floor on var compares strictly. With y = 0 and v = delta = t,
// var = v delta / (v + delta) is exactly 1e-12 at t = 2e-12 (found by a search
// in double arithmetic): kept there, replaced by 0.1 vnf one step below.
TEST(Channel, VarFloorComparesStrictly)
{
    const double at = 2e-12, below = std::nextafter(at, 0.0), vnf = 1e6;
    struct Case {
        const char* what;
        double t, var;
    };
    const Case cases[] = {
        {"var at the floor", at, 1e-12},
        {"var below the floor", below, 0.1 * vnf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::complex<double> g;
        double dg = 0;
        channel(0, {1, 0}, c.t, c.t, vnf, g, dg);
        EXPECT_DOUBLE_EQ(dg, (1 / c.t) * (c.var / c.t - 1));
    }
}

}  // namespace velmora
