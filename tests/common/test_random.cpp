#include "rand_int.hpp"
#include "random.hpp"
#include "start_rows.hpp"

#include <algorithm>
#include <complex>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace velmora {

// Reference draws from tests/common/lcg_reference.py.
TEST(RandomSource, FirstDrawsFromKnownSeeds)
{
    struct Case {
        std::uint32_t seed;
        std::vector<int> draws;
    };
    const Case cases[] = {
        {1, {16838, 5758, 10113, 17515, 31051, 5627}},
        {12345, {21468, 9988, 22117, 3498, 16927, 16045}},
        {7, {19564, 9806, 10868, 22674, 32531, 3365}},  // the script's 2^32 + 7, reduced mod 2^32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        seed_random(c.seed);
        for (int expected : c.draws)
            EXPECT_EQ(rand_u15(), expected);
    }
}

TEST(RandomSource, RandIntStaysInRange)
{
    seed_random(3);
    for (int k : {1, 2, 3, 7, 1000, 32767, 32768, 100000, 2147483647}) {
        SCOPED_TRACE(k);
        int hi = 0;
        for (int rep = 0; rep < 2000; ++rep) {
            const int u = rand_int(k);
            ASSERT_GE(u, 0);
            ASSERT_LT(u, k);
            hi = std::max(hi, u);
        }
        EXPECT_LE(hi, 32767);
        if (k == 1) {
            EXPECT_EQ(hi, 0);
        }
    }
}

TEST(RandomSource, SortRandIsAPermutationAndDrawsNothingForTinyN)
{
    seed_random(99);
    std::vector<int> seq(257);
    std::iota(seq.begin(), seq.end(), 0);
    sort_rand(257, seq);
    std::vector<int> sorted = seq;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < 257; ++k)
        ASSERT_EQ(sorted[k], k);
    EXPECT_FALSE(std::is_sorted(seq.begin(), seq.end()));

    for (int n : {0, 1}) {
        seed_random(5);
        std::vector<int> one = {42};
        sort_rand(n, one);
        EXPECT_EQ(one[0], 42);
        EXPECT_EQ(rand_u15(), 18655) << "n = " << n << " must not draw";  // first draw of seed 5
    }
}

TEST(RandomSource, SortRandMatchesFisherYatesOnTheSource)
{
    // Front to back: key swaps with key + rand_int(n - key).
    seed_random(11);
    std::vector<int> expected = {0, 1, 2, 3, 4};
    for (int key = 0; key < 4; ++key) {
        const int u = rand_u15();
        std::swap(expected[key], expected[key + u / (32767 / (5 - key) + 1)]);
    }
    seed_random(11);
    std::vector<int> seq = {0, 1, 2, 3, 4};
    sort_rand(5, seq);
    EXPECT_EQ(seq, expected);
}

TEST(RandomSource, GaussrandPairsAndKeepsStateAcrossSeeding)
{
    // Reference pair for seed 42 from lcg_reference.py. The pair state lives
    // for the whole process, so first bring it to phase 0: a call that draws
    // leaves phase 1 behind.
    seed_random(1);
    gaussrand();
    if (rand_u15() != 16838)
        gaussrand();

    seed_random(42);
    EXPECT_DOUBLE_EQ(gaussrand(), 2.5911106285812524);
    // The second member comes without touching the source.
    seed_random(42);
    EXPECT_DOUBLE_EQ(gaussrand(), 0.6238837268817509);
    EXPECT_EQ(rand_u15(), 19081);  // still the first draw of seed 42
}

// A rank that draws only its own starting rows, by any of the three ways in,
// must hold exactly the rows of the master's whole matrix, even when the
// process's pair state is left half used by an earlier draw.
TEST(RandomSource, StartRowsAreRowsOfTheWholeStart)
{
    const int n = 3, m = 5;
    const std::uint32_t seed = 77;
    using cplx = std::complex<double>;
    const auto row = [n](const std::vector<cplx>& h, int k) {
        return std::vector<cplx>(h.begin() + k * n, h.begin() + (k + 1) * n);
    };

    for (const bool half_used : {false, true}) {
        SCOPED_TRACE(half_used ? "pair state half used" : "pair state empty");
        seed_random(1);
        if (half_used != (process_random().phase == 1))
            gaussrand();
        seed_random(seed);
        RandomSource whole_src = process_random();
        std::vector<cplx> whole(static_cast<std::size_t>(m * n));
        draw_start(n, whole_src, whole);

        std::vector<cplx> part(static_cast<std::size_t>(2 * n));
        draw_start_rows(n, 2, part);  // from the process source, seeded as whole_src was
        EXPECT_EQ(std::vector<cplx>(part.begin(), part.begin() + n), row(whole, 2));
        EXPECT_EQ(std::vector<cplx>(part.begin() + n, part.end()), row(whole, 3));
    }

    // The stream has a source of its own and starts with an empty pair state.
    RandomSource fresh;
    fresh.state = seed;
    std::vector<cplx> whole(static_cast<std::size_t>(m * n));
    draw_start(n, fresh, whole);
    StartStream s;
    start_stream(n, seed, s);
    std::vector<cplx> x(static_cast<std::size_t>(n));
    for (const int k : {1, 2, 4}) {
        draw_start_row(s, static_cast<std::uint64_t>(k), x);
        EXPECT_EQ(x, row(whole, k)) << "row " << k;
    }
}

TEST(RandomSource, FrozenClockReplacesTheCalendar)
{
    freeze_clock(1234);
    EXPECT_EQ(current_time(), 1234u);
    EXPECT_EQ(current_time(), 1234u);
}

TEST(RandomSource, DrandLogsigProject)
{
    seed_random(1);
    EXPECT_DOUBLE_EQ(drand(-1, 1), -1 + 2 * (16838 % 32767) / 32767.0);
    EXPECT_DOUBLE_EQ(logsig(0), 0.5);
    // A = [1 3; 2 4] column-major.
    const std::vector<double> A = {1, 2, 3, 4};
    std::vector<double> b(2, 99);
    project(A, std::vector<double>{1, 1}, b, 2, 2, 2);
    EXPECT_EQ(b, (std::vector<double>{4, 6}));
    // A is 2 x 3 here; p != n gives A^T x.
    const std::vector<double> B = {1, 2, 3, 4, 5, 6};
    std::vector<double> bt(3, 99);
    project(B, std::vector<double>{1, 10}, bt, 2, 3, 0);
    EXPECT_EQ(bt, (std::vector<double>{21, 43, 65}));
}

}  // namespace velmora
