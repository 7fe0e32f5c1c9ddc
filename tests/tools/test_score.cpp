// The scorer: alignment over a global phase and conjugation, row splitting,
// summaries and reading result-format files.

#include "score.hpp"
#include "result_file.hpp"
#include "test_support.hpp"
#include "text_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;
using Vec = std::vector<cplx>;
const cplx I{0, 1};

// A few ulps of the rounding in the sums and the phase product.
constexpr double exact_tol = 1e-15;

Vec rotated(const Vec& x, double theta, bool conjugate)
{
    Vec out;
    for (const cplx& z : x)
        out.push_back(std::polar(1.0, theta) * (conjugate ? std::conj(z) : z));
    return out;
}

const Vec sample = {{0.3, -0.1}, {0, 0}, {-0.25, 0.7}, {1e-3, 2e-3}, {-0.5, -0.5}};

}  // namespace

TEST(ToolsScore, AnyGlobalPhaseOfTheTruthOrItsConjugateScoresZero)
{
    const double thetas[] = {0, 1, std::numbers::pi, -2.5, 1e-9};
    for (const bool conj : {false, true})
        for (const double theta : thetas) {
            SCOPED_TRACE(testing::Message() << "theta " << theta << (conj ? " conjugated" : ""));
            const RowScore s = score_row(sample, rotated(sample, theta, conj));
            EXPECT_NEAR(s.error, 0, exact_tol);
            EXPECT_EQ(s.conjugated, conj);
        }
}

namespace {

struct Known {
    const char* name;
    Vec truth, est;
    double error;
    bool conjugated;
};

// Rows whose error is known in closed form.
const std::vector<Known> known = {
    {"real perturbation", {1, 0}, {1, 0.1}, 0.1, false},
    {"perturbation under a phase", {1, 1}, {std::polar(1.0, 0.7), std::polar(1.2, 0.7)},
     0.2 / std::sqrt(2.0), false},
    // Only conjugation aligns (1, i) with (1, -1.1 i); without it the best
    // phase leaves an error of sqrt(4.01 / 2).
    {"perturbation needing conjugation", {1, I}, {std::polar(1.0, 0.3), -1.1 * I * std::polar(1.0, 0.3)},
     0.1 / std::sqrt(2.0), true},
    {"orthogonal estimate", {1, 0}, {0, 1}, std::sqrt(2.0), false},
    {"twice the truth", {1, 0}, {2, 0}, 1, false},
    {"zero estimate", {1, I}, {0, 0}, 1, false},
    {"an estimate of a hundredth", {1, I}, {0.01, 0.01 * I}, 0.99, false},
    {"zero truth scores the estimate's norm", {0, 0}, {3, 4.0 * I}, 5, false},
    {"zero truth and zero estimate", {0, 0}, {0, 0}, 0, false},
};

}  // namespace

TEST(ToolsScore, KnownPerturbationsScoreTheirExactError)
{
    for (const Known& c : known) {
        SCOPED_TRACE(c.name);
        const RowScore s = score_row(c.truth, c.est);
        EXPECT_NEAR(s.error, c.error, exact_tol);
        EXPECT_EQ(s.conjugated, c.conjugated);
    }

    const RowScore failed = score_row(Vec{1, 0}, Vec{std::nan(""), 0});
    EXPECT_FALSE(std::isfinite(failed.error));
    EXPECT_FALSE(failed.conjugated);
}

// Truth and estimate scaled together to where their squares underflow (1e-165,
// 1e-300) or overflow (1e200, 1e300): the error is scale-free and keeps its value.
// The plain sums gave 0 for an estimate twice the truth at 1e-165 and -nan at 1e200.
TEST(ToolsScore, ErrorsKeepTheirValueAtTheEdgesOfADouble)
{
    for (const double scale : {1e-165, 1e200, 1e-300, 1e300})
        for (const Known& c : known) {
            // A zero truth's score is an absolute error: it scales.
            if (c.truth == Vec(c.truth.size()))
                continue;
            SCOPED_TRACE(testing::Message() << c.name << " at " << scale);
            Vec truth = c.truth, est = c.est;
            for (cplx& z : truth)
                z *= scale;
            for (cplx& z : est)
                z *= scale;
            const RowScore s = score_row(truth, est);
            EXPECT_NEAR(s.error, c.error, 4 * exact_tol);
            EXPECT_EQ(s.conjugated, c.conjugated);
        }
    // A zero truth scores the estimate's norm, whose square overflows.
    EXPECT_NEAR(score_row(Vec{0, 0}, Vec{3e200, 4e200 * I}).error, 5e200, 5e200 * exact_tol);
    // An estimate at the solver's scale against a truth at 1e-170.
    EXPECT_NEAR(score_row(Vec{1e-170, 0}, Vec{1e-7, 0}).error, 1e163, 1e163 * exact_tol);
}

TEST(ToolsScore, RowsAreScoredEachWithItsOwnPhase)
{
    Vec truth = sample, est = rotated(sample, 0.4, false);
    const Vec row1 = rotated(sample, -1.3, true);
    truth.insert(truth.end(), sample.begin(), sample.end());
    est.insert(est.end(), row1.begin(), row1.end());
    const auto rows = score_rows(truth, est, sample.size());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows[0].error, 0, exact_tol);
    EXPECT_FALSE(rows[0].conjugated);
    EXPECT_NEAR(rows[1].error, 0, exact_tol);
    EXPECT_TRUE(rows[1].conjugated);

    // One phase for the whole matrix would not fit both rows.
    EXPECT_GT(score_rows(truth, est, truth.size())[0].error, 0.1);
}

TEST(ToolsScore, ShapesThatDoNotMatchAreRejected)
{
    const Vec four(4), six(6);
    EXPECT_THROW(score_rows(four, six, 2), std::invalid_argument);
    EXPECT_THROW(score_rows(six, six, 4), std::invalid_argument);
    EXPECT_THROW(score_rows(six, six, 0), std::invalid_argument);
    EXPECT_EQ(score_rows(six, six, 3).size(), 2u);
}

TEST(ToolsScore, SummaryCountsMedianMeanAndFailures)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<RowScore> rows;
        double median, mean;
        std::size_t below, conjugated, non_finite;
    };
    const Case cases[] = {
        {"odd count", {{1e-3, false}, {5e-2, true}, {2e-3, false}}, 2e-3, (1e-3 + 5e-2 + 2e-3) / 3, 2, 1, 0},
        {"even count", {{4e-3, true}, {1e-3, true}}, 2.5e-3, 2.5e-3, 2, 2, 0},
        // A failed row ranks above every finite one and is never below.
        {"failed row", {{nan, false}, {1e-3, false}, {2e-3, false}}, 2e-3, nan, 2, 0, 1},
        // The threshold itself is not below it.
        {"at the threshold", {{1e-2, false}}, 1e-2, 1e-2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScoreSummary s = summarize(c.rows, 1e-2);
        EXPECT_EQ(s.rows, c.rows.size());
        EXPECT_DOUBLE_EQ(s.median, c.median);
        if (std::isnan(c.mean))
            EXPECT_TRUE(std::isnan(s.mean));
        else
            EXPECT_DOUBLE_EQ(s.mean, c.mean);
        EXPECT_EQ(s.below, c.below);
        EXPECT_EQ(s.conjugated, c.conjugated);
        EXPECT_EQ(s.non_finite, c.non_finite);
    }
}

TEST(ToolsScore, ReadsWhatTheResultWriterWrites)
{
    TempDir dir;
    const Vec x = {{0.5, -0.25}, {std::nan(""), 1}, {1.0 / 3, -0.0}};
    write_result_file(dir / "r.txt", x);
    const Vec back = read_complex_file(dir / "r.txt");
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], x[0]);
    // A NaN real part is written as "0" and "0".
    EXPECT_EQ(back[1], cplx(0, 0));
    EXPECT_NEAR(back[2].real(), 1.0 / 3, 1e-16);

    // Layout into lines carries no meaning.
    write_text(dir / "one_line.txt", "1 2 3 4");
    EXPECT_EQ(read_complex_file(dir / "one_line.txt"), (Vec{{1, 2}, {3, 4}}));
    write_text(dir / "empty.txt", "");
    EXPECT_TRUE(read_complex_file(dir / "empty.txt").empty());
}

TEST(ToolsScore, MalformedFilesThrowNamingTheFileAndTheValue)
{
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file at all
        const char* message_part;
    };
    const Case cases[] = {
        {"odd count", "1\n2\n3\n", "3 values"},
        {"not a number", "1\n2\nabc\n4\n", "value 3: \"abc\""},
        {"trailing garbage", "1\n2x\n", "value 2"},
        {"missing file", nullptr, "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "bad.txt";
        if (c.text)
            write_text(path, c.text);
        try {
            read_complex_file(path);
            ADD_FAILURE() << "no error";
        } catch (const input_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

}  // namespace velmora
