// Tests of bessel_ratio(x) = I1(x)/I0(x) against GSL's
// gsl_sf_bessel_I1_scaled(x)/gsl_sf_bessel_I0_scaled(x) and against the exact series.

#include "bessel_ratio.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_bessel.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace velmora {

namespace {

// Largest allowed relative difference from the reference ratio.
constexpr double kTolerance = 4e-15;

// GSL's I1_scaled returns x/2 without the exp(-|x|) factor for
// |x| < sqrt(8*DBL_EPSILON) ~ 4.2146e-8, so its ratio is x/2*(1 + |x|) there:
// relative error ~|x|, above kTolerance once |x| > kTolerance.  In that window the
// reference is the exact series instead (see SeriesNearZero, GslDefectIsBounded).
constexpr double kGslDefectHi = 4.3e-8;

double gsl_ratio(double x) {
    return gsl_sf_bessel_I1_scaled(x) / gsl_sf_bessel_I0_scaled(x);
}

bool gsl_is_reference(double x) {
    const double ax = std::fabs(x);
    return !(ax > 0.5 * kTolerance && ax < kGslDefectHi);
}

// I1/I0 = x/2 - x^3/16 + x^5/96 - 11 x^7/6144 + ...; exact to rounding for |x| <= 1e-3.
double series_ratio(double x) {
    const double z = x * x;
    return x * (0.5 + z * (-1.0 / 16 + z * (1.0 / 96 - z * (11.0 / 6144))));
}

double rel_diff(double value, double ref) {
    if (value == ref) return 0.0;
    return std::fabs(value - ref) / std::fabs(ref);
}

// n points log-spaced in [lo, hi] (positive), both ends included.
std::vector<double> log_grid(double lo, double hi, int n) {
    std::vector<double> xs(n);
    const double a = std::log(lo), b = std::log(hi);
    for (int i = 0; i < n; ++i) xs[i] = std::exp(a + (b - a) * i / (n - 1));
    xs.front() = lo;
    xs.back() = hi;
    return xs;
}

std::vector<double> linear_grid(double lo, double hi, int n) {
    std::vector<double> xs(n);
    for (int i = 0; i < n; ++i) xs[i] = lo + (hi - lo) * i / (n - 1);
    return xs;
}

class BesselRatio : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gsl_set_error_handler_off(); }

    // Checks |r| <= 1, no NaN, exact oddness, and the relative difference from GSL
    // (outside its defect window) for x and -x at every grid point.
    static void check_against_gsl(const std::vector<double>& xs) {
        double worst = 0.0, worst_x = 0.0;
        int failures = 0;
        for (double x : xs) {
            const double r = bessel_ratio(x);
            const double rm = bessel_ratio(-x);
            if (std::isnan(r) || !(std::fabs(r) <= 1.0) || rm != -r) {
                if (++failures <= 5) ADD_FAILURE() << "x=" << x << " r=" << r << " r(-x)=" << rm;
                continue;
            }
            if (!gsl_is_reference(x)) continue;
            for (double s : {x, -x}) {
                const double e = rel_diff(bessel_ratio(s), gsl_ratio(s));
                if (e > worst) {
                    worst = e;
                    worst_x = s;
                }
            }
        }
        EXPECT_EQ(failures, 0);
        EXPECT_LE(worst, kTolerance) << "at x=" << worst_x;
    }
};

TEST_F(BesselRatio, MatchesGslOnDenseLogGrid) {
    check_against_gsl(log_grid(1e-300, 1e300, 200001));
}

TEST_F(BesselRatio, MatchesGslOnLinearGrids) {
    // The log grid is thin where the approximation has its structure; cover the
    // transition regions densely.
    check_against_gsl(linear_grid(0.0, 3.0, 30001));
    check_against_gsl(linear_grid(3.0, 40.0, 100001));
    check_against_gsl(linear_grid(40.0, 2000.0, 20001));
}

TEST_F(BesselRatio, MatchesGslAroundBranchPoints) {
    for (double b : {18.0, 1e10, kGslDefectHi, 3.0, 8.0, 30.0}) {
        double x = b;
        for (int i = 0; i < 64; ++i) x = std::nextafter(x, 0.0);
        std::vector<double> xs;
        for (int i = 0; i < 128; ++i, x = std::nextafter(x, HUGE_VAL)) xs.push_back(x);
        check_against_gsl(xs);
    }
}

TEST_F(BesselRatio, SeriesNearZero) {
    // Includes GSL's defect window, where the series is the reference.
    for (double x : log_grid(1e-300, 1e-3, 20001)) {
        for (double s : {x, -x}) {
            EXPECT_LE(rel_diff(bessel_ratio(s), series_ratio(s)), kTolerance) << "x=" << s;
        }
    }
}

TEST_F(BesselRatio, GslDefectIsBounded) {
    // Where GSL is not the reference, the difference from it is only GSL's own
    // error of about |x| (relative).
    for (double x : log_grid(0.5 * kTolerance, kGslDefectHi, 2001)) {
        EXPECT_LE(rel_diff(bessel_ratio(x), gsl_ratio(x)), 1.001 * x + kTolerance) << "x=" << x;
    }
}

TEST_F(BesselRatio, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, expected;
    };
    const Case cases[] = {
        {0.0, 0.0},     {inf, 1.0},      {-inf, -1.0},    {DBL_MAX, 1.0},
        {-DBL_MAX, -1.0}, {1e300, 1.0},  {-1e300, -1.0},  {1e17, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bessel_ratio(c.x), c.expected) << "x=" << c.x;
    }
    EXPECT_EQ(bessel_ratio(-0.0), 0.0);
    EXPECT_TRUE(std::isnan(bessel_ratio(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(bessel_ratio(-std::numeric_limits<double>::quiet_NaN())));
    // Large finite arguments: 1 - 1/(2x) to full precision, strictly below 1.
    for (double x : {1e10, 3e12, 1e15}) {
        EXPECT_LE(rel_diff(bessel_ratio(x), 1.0 - 0.5 / x), kTolerance) << "x=" << x;
        EXPECT_LT(bessel_ratio(x), 1.0) << "x=" << x;
    }
}

TEST_F(BesselRatio, SubnormalAndTinyArguments) {
    // GSL returns 0 below 2*DBL_MIN (I1 underflow); the exact value x/2 is returned,
    // correctly rounded, which is within one subnormal step of GSL's 0.
    const double tiny[] = {DBL_TRUE_MIN, 2 * DBL_TRUE_MIN, 3 * DBL_TRUE_MIN, 5e-324, 1e-320,
                           1e-310,       DBL_MIN / 3,      DBL_MIN,          2 * DBL_MIN, 1e-300};
    for (double x : tiny) {
        for (double s : {x, -x}) {
            const double r = bessel_ratio(s);
            ASSERT_FALSE(std::isnan(r)) << "x=" << s;
            EXPECT_EQ(r, s / 2) << "x=" << s;
            EXPECT_LE(std::fabs(r - gsl_ratio(s)), std::fabs(s) / 2 + DBL_TRUE_MIN) << "x=" << s;
            EXPECT_FALSE(r * s < 0) << "sign, x=" << s;
        }
    }
}

TEST_F(BesselRatio, MonotoneIncreasing) {
    // I1/I0 increases strictly on (0, inf); rounding must not make it decrease.
    for (const auto& xs : {linear_grid(0.0, 60.0, 200001), log_grid(1e-10, 1e300, 100001)}) {
        double prev = bessel_ratio(xs.front());
        for (size_t i = 1; i < xs.size(); ++i) {
            const double r = bessel_ratio(xs[i]);
            ASSERT_GE(r, prev) << "x=" << xs[i - 1] << " -> " << xs[i];
            prev = r;
        }
    }
}

}  // namespace

}  // namespace velmora
