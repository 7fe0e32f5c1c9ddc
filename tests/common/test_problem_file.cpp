/*
 * Writes small text problems into a temporary directory, reads them back with read_problem and
 * compares the fields, the warning text or the error message. The numbers have no labels, so their
 * order alone gives them meaning: the counts, the nine settings, jc, ir, and y last. A calibration
 * has four counts where a recovery has three, so the layout passed in must match the file. Because
 * y comes last, a reader can leave it out and still have the rest of the problem.
 */
#include "problem_file.hpp"
#include "test_support.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace velmora {

namespace {

// The smallest complete recovery problem: two measurements of one unknown.
const char* const tiny_numbers[] = {"2", "1", "2", "0.01", "0.5", "0", "1", "100", "1e-8",
                                    "0", "0", "1", "0", "2", "0", "1", "1.0", "1.0"};

// The separator also follows the last number, so the joined texts end in whitespace; that must not
// count as leftover input, which the check for an empty warning confirms.
std::string join(const char* sep)
{
    std::string s;
    for (const char* t : tiny_numbers)
        s += std::string(t) + sep;
    return s;
}

}  // namespace

TEST(ProblemFile, RecoveryLayoutReadsTheSameInAnyWhitespace)
{
    TempDir dir;
    const std::string layouts[] = {join(" "), join("\n"), join("\t\n  "),
                                   "2 1 2\n0.01 0.5 0 1\n100\n1e-8\n0 0 1\n0 2\n0 1\n1.0 1.0"};
    for (const auto& text : layouts) {
        write_text(dir / "input0.txt", text);
        Problem pb;
        read_problem(dir / "input0.txt", Layout::recovery, true, 0, pb);
        EXPECT_EQ(pb.m, 2);
        EXPECT_EQ(pb.n, 1);
        EXPECT_EQ(pb.nnz, 2);
        EXPECT_EQ(pb.s.delta, 0.01);
        EXPECT_EQ(pb.s.p_prms, (std::array<double, 3>{0.5, 0, 1}));
        EXPECT_EQ(pb.s.t_max, 100);
        EXPECT_EQ(pb.s.eps, 1e-8);
        EXPECT_EQ(pb.s.disp, 0);
        EXPECT_EQ(pb.s.damp, 0);
        EXPECT_EQ(pb.s.vnf, 1);
        EXPECT_EQ(pb.jc, (std::vector<int>{0, 2}));
        EXPECT_EQ(pb.ir, (std::vector<int>{0, 1}));
        EXPECT_EQ(pb.y, (std::vector<double>{1.0, 1.0}));
        EXPECT_TRUE(pb.warning.empty());
    }
}

TEST(ProblemFile, CalibrationLayoutAndWorkersSkipY)
{
    TempDir dir;
    // m = 2 rows, n = 2 unknowns, p = 3 probes; column 0 sees probes 0, 2; column 1 sees 1.
    write_text(dir / "input0.txt",
               "2 2 3 3  1e-4 1 0 0.5 10 0 0 0.9 1e-10  0 2 3  0 2 1  1 2 3 4 5 6");
    Problem pb;
    read_problem(dir / "input0.txt", Layout::calibration, true, 0, pb);
    EXPECT_EQ(pb.m, 2);
    EXPECT_EQ(pb.n, 2);
    EXPECT_EQ(pb.p, 3);
    EXPECT_EQ(pb.ir, (std::vector<int>{0, 2, 1}));
    // y holds m * p = 2 * 3 = 6 magnitudes in the order of the file.
    EXPECT_EQ(pb.y, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pb.s.damp, 0.9);

    // Without y a short magnitude section goes unnoticed: only the master reads it.
    write_text(dir / "input1.txt", "2 2 3 3  1e-4 1 0 0.5 10 0 0 0.9 1e-10  0 2 3  0 2 1  1 2");
    Problem w;
    read_problem(dir / "input1.txt", Layout::calibration, false, 0, w);
    EXPECT_TRUE(w.y.empty());
    Problem master;
    // The same file read with y: 6 magnitudes are due and 2 are there, so the read must throw.
    EXPECT_THROW(read_problem(dir / "input1.txt", Layout::calibration, true, 0, master), input_error);
}

TEST(ProblemFile, ValuesBeyondTheirMeaningOnly)
{
    // Negative magnitudes, zero noise and non-finite values where they carry no
    // contradiction go through as read; negative magnitudes are counted.
    TempDir dir;
    // The settings here are delta 0, rho 0, xm nan, xv inf, t_max 5, eps -1, disp 0, damp -0.5,
    // vnf 0. In y, 1e999 overflows a double and is taken as infinity; 7 and 8 are surplus, since m
    // = 2.
    write_text(dir / "input0.txt", "2 1 2 0 0 nan inf 5 -1 0 -0.5 0  0 2 0 1  -1.0 1e999 7 8");
    Problem pb;
    read_problem(dir / "input0.txt", Layout::recovery, true, 0, pb);
    EXPECT_EQ(pb.s.delta, 0);
    EXPECT_TRUE(std::isnan(pb.s.p_prms[1]));
    EXPECT_TRUE(std::isinf(pb.s.p_prms[2]));
    EXPECT_EQ(pb.s.eps, -1);
    EXPECT_EQ(pb.y[0], -1.0);
    EXPECT_TRUE(std::isinf(pb.y[1]));
    // Both warnings share one string, a newline between them and the path before each, the
    // leftover numbers first.
    EXPECT_EQ(pb.warning, dir / "input0.txt" + ": warning: numbers left over after the last field (y) are ignored\n" +
                              dir / "input0.txt" + ": warning: 1 of the 2 magnitudes in y are negative; they are used as they are");

    // A probability outside [0, 1], a negative or NaN variance or floor base:
    // refused, the field named. The edges of each range are accepted.
    struct Case {
        const char* settings;  // delta rho xm xv t_max eps disp damp vnf
        const char* message;   // nullptr: accepted
    };
    // NaN has cases of its own because a plain comparison such as v < 0 is false for it and would
    // let it through. The accepted rows sit on the edges: rho 0 and 1, zero variances, and
    // infinity, which is >= 0.
    const Case cases[] = {
        {"0.01 1.5 0 1 5 0 0 0 1", "rho: must lie in [0, 1], found 1.5"},
        {"0.01 -0.1 0 1 5 0 0 0 1", "rho: must lie in [0, 1], found -0.1"},
        {"0.01 1.0000001 0 1 5 0 0 0 1", "rho: must lie in [0, 1], found 1.0000001"},
        {"0.01 nan 0 1 5 0 0 0 1", "rho: must lie in [0, 1], found nan"},
        {"-1e-3 0.5 0 1 5 0 0 0 1", "delta: must be a number >= 0, found -0.001"},
        {"nan 0.5 0 1 5 0 0 0 1", "delta: must be a number >= 0, found nan"},
        {"0.01 0.5 0 -2 5 0 0 0 1", "xv: must be a number >= 0, found -2"},
        {"0.01 0.5 0 1 5 0 0 0 -1e-10", "vnf: must be a number >= 0, found -1e-10"},
        {"0.01 0.5 0 1 5 0 0 0 nan", "vnf: must be a number >= 0, found nan"},
        {"0 0 0 0 5 0 0 0 0", nullptr},
        {"0 1 0 inf 5 0 0 0 inf", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // Completes the settings to a recovery problem with m = 2, n = 1, nnz = 2: jc 0 2, ir 0 1,
        // y 1 1. The rest being sound, a refusal can come from the settings alone.
        write_text(dir / "input1.txt", std::string("2 1 2 ") + c.settings + " 0 2 0 1 1 1");
        Problem q;
        if (!c.message) {
            EXPECT_NO_THROW(read_problem(dir / "input1.txt", Layout::recovery, true, 0, q));
            continue;
        }
        try {
            read_problem(dir / "input1.txt", Layout::recovery, true, 0, q);
            ADD_FAILURE() << "accepted";
        } catch (const input_error& e) {
            EXPECT_EQ(std::string(e.what()), dir / "input1.txt" + ": " + c.message);
        }
    }
}

}  // namespace velmora
