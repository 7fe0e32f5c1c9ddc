// The batched channel and ratio on every SIMD path this CPU runs, against the
// scalar channel and ratio: equal to the last bit (signed zeros included) on a
// table of edge cases, on millions of arguments recorded from real solves, and
// over whole solves.
//
// One freedom is left to the compiler and allowed here: where two different
// NaNs meet in one addition or multiplication, which of them comes out (its
// sign and payload) depends on the operand order the compiler picks for that
// commutative operation, so a NaN result only has to be a NaN on both sides.

#include "bessel_ratio.hpp"
#include "bessel_ratio_fit.hpp"
#include "cgamp.hpp"
#include "sweep_lines.hpp"
#include "channel_batch.hpp"
#include "channel_recorder.hpp"
#include "cpr.hpp"
#include "test_problem.hpp"

#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;
const double qnan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Same bits, or NaN on both sides (see the top of the file).
bool same_value(double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }
bool same_value(cplx a, cplx b)
{
    return same_value(a.real(), b.real()) && same_value(a.imag(), b.imag());
}

// Selects each path in turn (every one this CPU runs, "scalar" last) and puts
// the best one back afterwards.
template <class F>
void on_every_path(F f)
{
    for (const std::string& path : simd_paths()) {
        SCOPED_TRACE("path " + path);
        ASSERT_TRUE(select_simd_path(path));
        f(path);
    }
    select_simd_path(simd_paths().front());
}

struct Call {
    double y;
    cplx o;
    double v, delta, vnf;
};

// channel_batch over calls (one delta and vnf for all) against the scalar
// channel call by call; returns how many results differ (in any bit, NaNs aside).
std::size_t count_mismatches(const std::vector<double>& y, const std::vector<cplx>& o,
                             const std::vector<double>& v, double delta, double vnf,
                             std::size_t report = 5)
{
    const std::size_t n = y.size();
    std::vector<cplx> g(n);
    std::vector<double> dg(n);
    channel_batch(n, y.data(), o.data(), v.data(), delta, vnf, g.data(), dg.data());
    std::size_t bad = 0;
    for (std::size_t k = 0; k < n; ++k) {
        cplx gs;
        double dgs = 0;
        channel(y[k], o[k], v[k], delta, vnf, gs, dgs);
        if (!same_value(g[k], gs) || !same_value(dg[k], dgs)) {
            if (++bad <= report)
                ADD_FAILURE() << "call " << k << ": y " << y[k] << " o " << o[k] << " v " << v[k]
                              << " delta " << delta << ": g " << g[k] << " vs " << gs << ", dg "
                              << dg[k] << " vs " << dgs;
        }
    }
    return bad;
}

// The edge cases, each placed at every offset of a batch longer than two of the
// widest vectors, between neighbours from other cases (so that lanes of one
// vector fall in different branches), the end of the batch in the scalar tail.
void check_table(const std::vector<Call>& calls)
{
    constexpr std::size_t width = 19;  // > 2 x 8 lanes, and not a multiple of any lane count
    for (std::size_t c = 0; c < calls.size(); ++c) {
        for (std::size_t at = 0; at < width; ++at) {
            std::vector<double> y, v;
            std::vector<cplx> o;
            for (std::size_t k = 0; k < width; ++k) {
                const Call& x = calls[k == at ? c : (c + 3 * k + 1) % calls.size()];
                y.push_back(x.y);
                o.push_back(x.o);
                v.push_back(x.v);
            }
            // delta and vnf are per batch: those of the case under test.
            if (count_mismatches(y, o, v, calls[c].delta, calls[c].vnf, 1) != 0) {
                ADD_FAILURE() << "case " << c << " at lane offset " << at;
                return;
            }
        }
    }
}

}  // namespace

TEST(ChannelBatch, PathsAndSelection)
{
    const std::vector<std::string> paths = simd_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), "scalar");
    for (const std::string& p : paths)
        EXPECT_NE(std::find(simd_paths_built().begin(), simd_paths_built().end(), p),
                  simd_paths_built().end())
            << p;
    ASSERT_TRUE(select_simd_path("scalar"));
    EXPECT_EQ(simd_path(), "scalar");
    EXPECT_FALSE(select_simd_path("no-such-path"));
    EXPECT_FALSE(select_simd_path(""));
    EXPECT_EQ(simd_path(), "scalar");  // a refused name changes nothing

    struct EnvCase {
        const char* value;  // nullptr: unset
        bool ok;
        std::string path;  // selected when ok
        const char* says;  // in the message when not
    };
    const EnvCase cases[] = {
        {nullptr, true, paths.front(), ""},
        {"", true, paths.front(), ""},
        {"scalar", true, "scalar", ""},
        {"SCALAR", false, "", "unknown"},
        {"avx9000", false, "", "unknown"},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv(simd_env_var, c.value, 1);
        else
            unsetenv(simd_env_var);
        select_simd_path("scalar");
        const std::string said = select_simd_path_from_env();
        EXPECT_EQ(said.empty(), c.ok) << said;
        if (c.ok) {
            EXPECT_EQ(simd_path(), c.path);
        } else {
            EXPECT_NE(said.find(std::string("VELMORA_SIMD=") + c.value), std::string::npos) << said;
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
            EXPECT_EQ(said.find('\n'), std::string::npos) << said;
            EXPECT_EQ(simd_path(), "scalar");
        }
    }
    // A path this build has but this CPU cannot run (if there is one).
    for (const std::string& p : simd_paths_built())
        if (std::find(paths.begin(), paths.end(), p) == paths.end()) {
            setenv(simd_env_var, p.c_str(), 1);
            EXPECT_NE(select_simd_path_from_env().find("cannot run"), std::string::npos) << p;
            break;
        }
    unsetenv(simd_env_var);
    select_simd_path(paths.front());
}

TEST(ChannelBatch, RatioEdgesBitForBit)
{
    using namespace bessel_ratio_fit;
    std::vector<double> xs = {0.0, -0.0, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN, 1e-300, 4.2e-8, 0.5,
                              inf, -inf, qnan, -qnan, DBL_MAX, -DBL_MAX, 1e300, 17.7, 18.6, 100};
    // Each interval end and its neighbours on both sides, of either sign.
    for (const double end : {low_end, mid_end, tail_start}) {
        double x = end;
        for (int k = 0; k < 3; ++k)
            x = std::nextafter(x, 0.0);
        for (int k = 0; k < 7; ++k, x = std::nextafter(x, inf)) {
            xs.push_back(x);
            xs.push_back(-x);
        }
    }
    on_every_path([&](const std::string&) {
        // Every rotation, so each value meets every lane position and neighbour mix.
        for (std::size_t shift = 0; shift < 17; ++shift) {
            std::vector<double> x(xs.size()), r(xs.size());
            for (std::size_t k = 0; k < xs.size(); ++k)
                x[k] = xs[(k + shift) % xs.size()];
            bessel_ratio_batch(x.size(), x.data(), r.data());
            for (std::size_t k = 0; k < x.size(); ++k)
                ASSERT_TRUE(same_bits(r[k], bessel_ratio(x[k])))
                    << "x " << x[k] << ": " << r[k] << " vs " << bessel_ratio(x[k]);
        }
    });
}

TEST(ChannelBatch, ChannelEdgesBitForBit)
{
    // phi = 2 y |o| / (delta + v) lands on each end of the ratio's intervals for
    // y = end / 2, |o| = 1, delta + v = 1 (exact), and beside it by one step of y.
    std::vector<Call> calls;
    for (const double end : {bessel_ratio_fit::low_end, bessel_ratio_fit::mid_end,
                             bessel_ratio_fit::tail_start})
        for (const double y : {std::nextafter(end / 2, 0.0), end / 2, std::nextafter(end / 2, inf)})
            calls.push_back({y, {0.6, -0.8}, 0.5, 0.5, 1});
    const Call more[] = {
        {0, {1, 1}, 1, 1, 1},                        // y = 0: phi = 0, R0 = 1
        {-0.0, {1, 1}, 1, 1, 1},                     // phi = -0 is 0 as well
        {1e12, {0, 0}, 1, 1, 1},                     // o = 0: the real stand-in
        {1e12, {-0.0, -0.0}, 1, 1, 1},               // o = -0 - 0i
        {1e12, {0, 1e-12}, 1, 1, 1},                 // |o| exactly the guard: kept
        {1e12, {0, 0.99e-12}, 1, 1, 1},              // just below: replaced
        {1, {DBL_TRUE_MIN, -DBL_TRUE_MIN}, 1, 1, 1}, // subnormal o
        {DBL_TRUE_MIN, {1, 0}, 1, 1, 1},             // subnormal y and phi
        {1e-300, {1e-10, 0}, 1e-300, 1e-300, 1},     // phi around 1e-290
        {2, {0.3, -0.4}, 0.7, 0.1, 1},
        {-1, {1, 0}, 1, 1, 1},                       // negative y, negative phi
        {1e5, {1e5, 0}, 1, 1, 1},                    // phi = 1e10, the tail
        {1e200, {1e200, 1e200}, 1, 1, 1},            // phi overflows to inf
        {1e155, {1e155, 0}, 1e-300, 1e-300, 1},      // huge y|o| over tiny v
        {1, {inf, 0}, 1, 1, 1},
        {1, {inf, -inf}, 1, 1, 1},
        {inf, {1, 0}, 1, 1, 1},
        {qnan, {1, 0}, 1, 1, 1},
        {1, {qnan, 0}, 1, 1, 1},
        {1, {0, qnan}, 1, 1, 1},
        {1, {1, 0}, qnan, 1, 1},
        {1, {1, 0}, 1, qnan, 1},
        {1, {1, 0}, 0, 1, 1},                        // v = 0
        {1, {1, 0}, -0.5, 1, 1},                     // negative v
        {1, {1, 0}, 1, 0, 1},                        // delta = 0
        {1, {1, 0}, 1, inf, 1},
        {0, {1, 0}, 1e-13, 1e-13, 2},                // var below the floor: 0.1 vnf
        {0, {1, 0}, 2e-12, 2e-12, 1e6},              // var exactly at the floor: kept
        {0, {1, 0}, 2e-12, 2e-12, qnan},             // the floor's value itself NaN
        {3, {2, 0}, 1e-12, 1e-12, 1e-10},            // R0 near 1 with tiny v
    };
    calls.insert(calls.end(), std::begin(more), std::end(more));
    on_every_path([&](const std::string&) { check_table(calls); });
}

TEST(ChannelBatch, MillionsOfRecordedArgumentsBitForBit)
{
    gsl_set_error_handler_off();
    // Two solves: one at the solver's converging scale (phi from ~0 up into the
    // tail as measurements become well determined) and one at raw scale, which
    // diverges and hands the channel huge, infinite and NaN arguments.
    struct Solve {
        const char* what;
        int m, n;
        double energy, delta;
        int sweeps;
    };
    const Solve solves[] = {{"converging", 512, 128, 2.0 / 128, 1e-8, 56},
                            {"raw scale", 512, 128, 1e4, 1e-10, 24}};
    const double vnf = 1e-10;
    std::size_t total = 0, intervals[4] = {0, 0, 0, 0}, not_finite = 0;
    for (const Solve& s : solves) {
        SCOPED_TRACE(s.what);
        const Problem p = simulate_recovery(s.m, s.n, s.energy, s.delta, 21).pb;
        ChannelRecorder rec;
        rec.cap = 1u << 22;
        rec.args.reserve(std::size_t(s.sweeps) * (p.ir.size() + std::size_t(p.m)));
        channel_recorder = &rec;
        std::vector<cplx> x = fixed_start(p.n, 5);
        const SolverSettings set{.delta = s.delta, .p_prms = {1, 0, s.energy}, .t_max = s.sweeps, .eps = 0,
                                 .damp = 0.9, .vnf = vnf};
        cgamp_recording(pattern_of(p), p.y, set, current_time(), sweep_lines(0), process_random(), x);
        channel_recorder = nullptr;

        std::vector<double> y, v;
        std::vector<cplx> o;
        for (const ChannelArgs& c : rec.args) {
            y.push_back(c.y);
            o.push_back(c.o);
            v.push_back(c.v);
            const double ao = std::max(std::abs(c.o), channel_o_guard);
            const double phi = std::fabs(2 * c.y * ao / (s.delta + c.v));
            ++intervals[phi <= bessel_ratio_fit::low_end     ? 0
                        : phi <= bessel_ratio_fit::mid_end   ? 1
                        : phi < bessel_ratio_fit::tail_start ? 2
                                                             : 3];
            not_finite += !std::isfinite(phi);
        }
        total += y.size();
        on_every_path([&](const std::string&) {
            EXPECT_EQ(count_mismatches(y, o, v, s.delta, vnf), 0u);
        });
    }
    std::printf("%zu recorded calls; phi by interval: %zu, %zu, %zu, %zu (%zu not finite)\n",
                total, intervals[0], intervals[1], intervals[2], intervals[3], not_finite);
    // The recording reaches what it is meant to cover.
    EXPECT_GE(total, 2'000'000u);
    for (const std::size_t c : intervals)
        EXPECT_GE(c, 1000u);
}

TEST(ChannelBatch, RowsListedTwiceGetTheirFinalValuesTwice)
{
    // The refresh order: o and v of the whole column first, then the channel.
    const std::vector<double> y = {1.0, 2.0, 0.5, 3.0};
    const std::vector<cplx> o = {{0.1, 0.2}, {1.5, -0.5}, {0, 0}, {-2, 1}};
    const std::vector<double> v = {0.3, 0.2, 0.1, 0.4};
    const std::vector<int> rows = {3, 1, 3, 0, 3, 2, 1, 0, 0, 3, 2};
    on_every_path([&](const std::string&) {
        std::vector<cplx> g(4, cplx{-7, -7});
        std::vector<double> dg(4, -7);
        channel_rows(rows, y.data(), o.data(), v.data(), 1e-3, 1e-10, g.data(), dg.data());
        for (int mu = 0; mu < 4; ++mu) {
            cplx gs;
            double dgs = 0;
            channel(y[mu], o[mu], v[mu], 1e-3, 1e-10, gs, dgs);
            EXPECT_TRUE(same_value(g[mu], gs) && same_value(dg[mu], dgs)) << "row " << mu;
        }
        // An empty column touches nothing.
        std::vector<cplx> g2 = g;
        channel_rows({}, y.data(), o.data(), v.data(), 1e-3, 1e-10, g2.data(), dg.data());
        EXPECT_TRUE(velmora::same_bits(g2, g));
    });
}

TEST(ChannelBatch, WholeSolvesAreTheSameOnEveryPath)
{
    gsl_set_error_handler_off();
    const Problem p = simulate_recovery(96, 32, 2.0 / 32, 1e-6, 7).pb;
    // Column 3 lists a row twice; column 5 is empty (its sig is infinite and the
    // solve ends in NaNs).
    const Problem dup = with_row_twice(p, 3), empty = without_column(p, 5);
    const std::array<double, 3> prm{1, 0, 2.0 / 32};
    for (const Problem* prob : {&p, &dup, &empty}) {
        // The scalar channel's solve is the yardstick; the recorded cases pin it.
        ASSERT_TRUE(select_simd_path("scalar"));
        const SolverSettings set{.delta = 1e-6, .p_prms = prm, .t_max = 20, .eps = 0, .damp = 0.5, .vnf = 1e-10};
        std::vector<cplx> want = fixed_start(prob->n, 11);
        cgamp(pattern_of(*prob), prob->y, set, current_time(), sweep_lines(0), process_random(), want);
        on_every_path([&](const std::string&) {
            std::vector<cplx> x = fixed_start(prob->n, 11);
            cgamp(pattern_of(*prob), prob->y, set, current_time(), sweep_lines(0), process_random(), x);
            EXPECT_TRUE(velmora::same_bits(x, want));
        });
    }
}

}  // namespace velmora
