// Synthetic problems: their files read back through the project's readers with
// the dimensions, pattern and statistics asked for.

#include "problem_writer.hpp"
#include "result_file.hpp"
#include "score.hpp"
#include "simulate.hpp"
#include "test_problem.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace velmora {

namespace {

using cplx = std::complex<double>;

// The number of rows in the pattern. A calibration's m counts problems that share the p probes, so
// its pattern has p rows.
int pattern_rows(const SimRequest& s) { return s.layout == Layout::calibration ? s.p : s.m; }

// |F x| for every problem row, from the pattern and a truth.
std::vector<double> magnitudes(const Problem& pb, int rows, std::size_t problems,
                               std::span<const cplx> truth)
{
    // The pattern is stored by columns: column i's rows are ir[jc[i]] up to ir[jc[i + 1] - 1].
    // Entries are 1, so F x needs no multiplication, only adding x_i to each row listed. Problem
    // k's unknowns start at truth[k * n], and its magnitudes land at y[k * rows] onwards.
    const std::size_t n = static_cast<std::size_t>(pb.n);
    std::vector<double> y;
    for (std::size_t k = 0; k < problems; ++k) {
        std::vector<cplx> z(static_cast<std::size_t>(rows));
        for (std::size_t i = 0; i < n; ++i)
            for (int idx = pb.jc[i]; idx < pb.jc[i + 1]; ++idx)
                z[static_cast<std::size_t>(pb.ir[static_cast<std::size_t>(idx)])] += truth[k * n + i];
        for (const cplx& v : z)
            y.push_back(std::abs(v));
    }
    return y;
}

}  // namespace

// Each case goes through the files and back, then y is recomputed from the pattern and truth that
// were read. This ties the two files to each other as well as to the request.
TEST(ToolsSimulate, FilesReadBackWithTheShapeAskedFor)
{
    struct Case {
        const char* name;
        SimRequest req;
        long expected_nnz;  // -1: anything
    };
    // The edge cases have counts known beforehand: density 1 fills all 5 * 4 = 20 entries, while
    // density 0 or n = 0 leaves none. Delta is 0 throughout, which the comparison of magnitudes
    // below relies on.
    const Case cases[] = {
        {"recovery", sim_request(Layout::recovery, 40, 10, 0, 0.5, 0.5, 0.4, 0, 1), -1},
        {"calibration", sim_request(Layout::calibration, 3, 10, 24, 0.5, 0.5, 0.4, 0, 2), -1},
        {"full pattern", sim_request(Layout::recovery, 5, 4, 0, 1.0, 1.0, 0.5, 0, 3), 20},
        {"empty pattern", sim_request(Layout::calibration, 2, 4, 6, 0.0, 1.0, 0.5, 0, 4), 0},
        {"no rows", sim_request(Layout::calibration, 0, 4, 6, 0.5, 1.0, 0.5, 0, 5), -1},
        {"no unknowns", sim_request(Layout::recovery, 6, 0, 0, 0.5, 1.0, 0.5, 0, 6), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SimRequest& s = c.req;
        const Simulation sim = simulate(s);
        TempDir dir;
        write_problem_file(dir / "input0.txt", s.layout, sim.pb);
        write_result_file(dir / "truth0.txt", sim.truth);

        Problem pb;
        read_problem(dir / "input0.txt", s.layout, true, 0, pb);
        const int rows = pattern_rows(s);
        EXPECT_EQ(pb.m, s.m);
        EXPECT_EQ(pb.n, s.n);
        EXPECT_EQ(pb.p, s.layout == Layout::calibration ? s.p : 0);
        if (c.expected_nnz >= 0) {
            EXPECT_EQ(pb.nnz, c.expected_nnz);
        }
        // Each column lists distinct rows in increasing order: a 0/1 pattern.
        for (int i = 0; i < pb.n; ++i)
            for (int idx = pb.jc[i] + 1; idx < pb.jc[i + 1]; ++idx)
                EXPECT_LT(pb.ir[idx - 1], pb.ir[idx]) << "column " << i;
        // Exact comparison is meant: the settings must survive being written as decimals and
        // parsed again without losing a bit.
        EXPECT_EQ(pb.s.delta, s.delta);
        EXPECT_EQ(pb.s.p_prms[0], s.rho);
        EXPECT_EQ(pb.s.p_prms[1], s.xm);
        EXPECT_EQ(pb.s.p_prms[2], s.xv);
        EXPECT_EQ(pb.s.t_max, s.solver.t_max);
        EXPECT_EQ(pb.s.eps, s.solver.eps);
        EXPECT_EQ(pb.s.disp, s.solver.disp);
        EXPECT_EQ(pb.s.damp, s.solver.damp);
        EXPECT_EQ(pb.s.vnf, s.solver.vnf);

        // The truth goes through the result format's 16 decimals.
        const auto truth = read_complex_file(dir / "truth0.txt");
        // A calibration holds one signal per row, so 3 rows of 10 unknowns give 30 truth entries;
        // a recovery holds a single signal of n.
        const std::size_t problems = s.layout == Layout::calibration ? s.m : 1;
        ASSERT_EQ(truth.size(), problems * static_cast<std::size_t>(s.n));
        // Rounding at 16 decimals moves each part by at most 0.5e-16, hence the modulus by about
        // 0.7e-16, which fits the tolerance.
        for (std::size_t k = 0; k < truth.size(); ++k)
            EXPECT_NEAR(std::abs(truth[k] - sim.truth[k]), 0, 1e-16) << "entry " << k;

        // Without noise y is |F x| of the truth, up to the truth's rounding.
        const auto y = magnitudes(pb, rows, problems, truth);
        // A fatal check, since the loop below indexes both arrays by the same k.
        ASSERT_EQ(y.size(), pb.y.size());
        for (std::size_t k = 0; k < y.size(); ++k)
            EXPECT_NEAR(pb.y[k], y[k], 1e-14) << "y " << k;
    }
}

TEST(ToolsSimulate, DrawsFollowTheModel)
{
    // 64 rows of 64 unknowns, pattern 256 x 64: about 16000 pattern entries,
    // 4096 unknowns and 16000 magnitudes. Each tolerance is over five standard
    // deviations of its estimate.
    const double density = 0.3, rho = 0.5, xv = 4.0 / 64, delta = 0.5;
    // The fixed seed makes the draws repeatable, so these statistical bounds do not pass on one
    // run and fail on the next.
    SimRequest s = sim_request(Layout::calibration, 64, 64, 256, density, rho, xv, delta, 7);
    const Simulation sim = simulate(s);

    const double entries = 256.0 * 64;
    // With 16384 entries the standard deviation of this fraction is sqrt(0.3 * 0.7 / 16384), about
    // 0.0036, so 0.02 is some 5.6 of them.
    EXPECT_NEAR(sim.pb.nnz / entries, density, 0.02);

    double nonzero = 0, energy = 0, re2 = 0;
    cplx pseudo{0, 0};
    for (const cplx& x : sim.truth) {
        nonzero += x != cplx{0, 0};
        energy += std::norm(x);
        re2 += x.real() * x.real();
        // The square is taken without conjugation, so its phase survives and circular draws cancel
        // in the sum. A purely real signal would give a ratio of 1 below, where a circular one
        // gives nearly 0.
        pseudo += x * x;
    }
    const double count = static_cast<double>(sim.truth.size());
    EXPECT_NEAR(nonzero / count, rho, 0.04);
    EXPECT_NEAR(energy / count, rho * xv, 0.15 * rho * xv);
    // Circular: both parts carry half the energy and E[x^2] = 0.
    EXPECT_NEAR(re2 / energy, 0.5, 0.05);
    EXPECT_NEAR(std::abs(pseudo) / energy, 0, 0.1);

    // E|Fx + w|^2 = |Fx|^2 + delta.
    const auto z = magnitudes(sim.pb, s.p, 64, sim.truth);
    // Each term is |z + w|^2 - |z|^2 = |w|^2 + 2 Re(conj(z) w). The cross term has mean zero,
    // which leaves delta as the average.
    double excess = 0;
    for (std::size_t k = 0; k < z.size(); ++k)
        excess += sim.pb.y[k] * sim.pb.y[k] - z[k] * z[k];
    EXPECT_NEAR(excess / static_cast<double>(z.size()), delta, 0.1 * delta);
}

TEST(ToolsSimulate, MeanShiftsTheRealPartOfNonZeroUnknownsOnly)
{
    // About half of the 4000 unknowns are non-zero. With a variance of 0.01 split over two parts,
    // the mean of each part has a standard deviation near sqrt(0.005 / 2000) = 0.0016, well inside
    // the 0.01 allowed.
    SimRequest s = sim_request(Layout::recovery, 10, 4000, 0, 0.5, 0.5, 0.01, 0, 8);
    s.xm = 2;
    const Simulation sim = simulate(s);
    double re = 0, im = 0, nonzero = 0;
    for (const cplx& x : sim.truth)
        if (x != cplx{0, 0}) {
            re += x.real();
            im += x.imag();
            ++nonzero;
        }
    EXPECT_NEAR(re / nonzero, 2, 0.01);
    EXPECT_NEAR(im / nonzero, 0, 0.01);
}

TEST(ToolsSimulate, SeedFixesEveryDrawAndStreamsAreIndependent)
{
    // Delta is above 0 here so that the comparison of y covers the noise draws too.
    const SimRequest a = sim_request(Layout::recovery, 40, 10, 0, 0.5, 0.5, 0.4, 1e-3, 11);
    const Simulation s1 = simulate(a), s2 = simulate(a);
    EXPECT_EQ(s1.pb.ir, s2.pb.ir);
    EXPECT_EQ(s1.truth, s2.truth);
    EXPECT_EQ(s1.pb.y, s2.pb.y);

    // Only the seed differs from a, so any change in the pattern or the signal comes from it.
    SimRequest other_seed = a;
    other_seed.seed = 12;
    const Simulation s3 = simulate(other_seed);
    EXPECT_NE(s1.pb.ir, s3.pb.ir);
    EXPECT_NE(s1.truth, s3.truth);

    // More noise changes the magnitudes, never the pattern or the signal.
    SimRequest noisier = a;
    // The pattern and the signal must match exactly although delta is 100 times larger, so the
    // noise level may not influence how their random numbers are consumed.
    noisier.delta = 1e-1;
    const Simulation s4 = simulate(noisier);
    EXPECT_EQ(s1.pb.ir, s4.pb.ir);
    EXPECT_EQ(s1.truth, s4.truth);
    EXPECT_NE(s1.pb.y, s4.pb.y);
}

TEST(ToolsSimulate, RejectsSpecsNoProblemFileCanHold)
{
    struct Case {
        const char* name;
        SimRequest req;
    };
    const double nan = std::nan("");
    // Each request breaks one limit and is otherwise valid. The limits themselves are allowed: the
    // shape test above uses sizes of 0, densities 0 and 1, rho = 1 and delta = 0. The negative p
    // needs the calibration layout, the one that uses p.
    const Case cases[] = {
        {"negative m", sim_request(Layout::recovery, -1, 4, 0, 0.5, 0.5, 1, 0, 1)},
        {"negative n", sim_request(Layout::recovery, 4, -1, 0, 0.5, 0.5, 1, 0, 1)},
        {"negative p", sim_request(Layout::calibration, 4, 4, -1, 0.5, 0.5, 1, 0, 1)},
        {"density above 1", sim_request(Layout::recovery, 4, 4, 0, 1.5, 0.5, 1, 0, 1)},
        {"density NaN", sim_request(Layout::recovery, 4, 4, 0, nan, 0.5, 1, 0, 1)},
        {"rho below 0", sim_request(Layout::recovery, 4, 4, 0, 0.5, -0.1, 1, 0, 1)},
        {"negative xv", sim_request(Layout::recovery, 4, 4, 0, 0.5, 0.5, -1, 0, 1)},
        {"infinite xv", sim_request(Layout::recovery, 4, 4, 0, 0.5, 0.5, HUGE_VAL, 0, 1)},
        {"negative delta", sim_request(Layout::recovery, 4, 4, 0, 0.5, 0.5, 1, -1e-9, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The requests were built before this point, so the exception has to come from simulate
        // itself.
        EXPECT_THROW(simulate(c.req), std::invalid_argument);
    }
}

}  // namespace velmora
