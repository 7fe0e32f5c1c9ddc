#include "problem_digest.hpp"

#include <bit>
#include <cstdint>
#include <functional>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>
#include <xxhash.h>

namespace velmora {

namespace {

// The two-measurement, one-unknown problem of the file format's example.
Problem tiny()
{
    Problem pb;
    pb.m = 2;
    pb.n = 1;
    pb.nnz = 2;
    pb.s = SolverSettings{0.01, {0.5, 0, 1}, 100, 1e-8, 0, 0, 1};
    pb.jc = {0, 2};
    pb.ir = {0, 1};
    pb.y = {1.0, 1.0};
    return pb;
}

void put(std::vector<unsigned char>& b, std::uint64_t u)
{
    for (int k = 0; k < 8; ++k)
        b.push_back(static_cast<unsigned char>(u >> (8 * k)));
}

}  // namespace

// The form is what stored checkpoints are compared against: built here byte by
// byte from its description, not through the digest's own code.
TEST(ProblemDigest, IsXxh3OfTheDocumentedLittleEndianForm)
{
    std::vector<unsigned char> b;
    for (const std::uint64_t u : {0, 2, 1, 0, 2})
        put(b, u);
    for (const double v : {0.01, 0.5, 0.0, 1.0})
        put(b, std::bit_cast<std::uint64_t>(v));
    put(b, 100);
    put(b, std::bit_cast<std::uint64_t>(1e-8));
    put(b, 0);
    put(b, std::bit_cast<std::uint64_t>(0.0));
    put(b, std::bit_cast<std::uint64_t>(1.0));
    for (const std::uint64_t u : {0, 2, 0, 1})
        put(b, u);
    EXPECT_EQ(problem_digest(tiny(), Layout::recovery), XXH3_64bits(b.data(), b.size()));
}

TEST(ProblemDigest, EveryPartOfTheProblemChangesItButNotTheMagnitudes)
{
    const std::uint64_t base = problem_digest(tiny(), Layout::recovery);
    const std::pair<const char*, std::function<void(Problem&)>> changes[] = {
        {"m", [](Problem& p) { p.m = 3; }},
        {"delta", [](Problem& p) { p.s.delta = 0.02; }},
        {"rho", [](Problem& p) { p.s.p_prms[0] = 0.25; }},
        {"xv", [](Problem& p) { p.s.p_prms[2] = 2; }},
        {"t_max", [](Problem& p) { p.s.t_max = 101; }},
        {"disp", [](Problem& p) { p.s.disp = 1; }},
        {"damp", [](Problem& p) { p.s.damp = -0.0; }},  // the bit pattern counts, not ==
        {"pattern", [](Problem& p) { p.ir = {1, 0}; }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        Problem pb = tiny();
        change(pb);
        EXPECT_NE(problem_digest(pb, Layout::recovery), base);
    }
    EXPECT_NE(problem_digest(tiny(), Layout::calibration), base);
    Problem other_y = tiny();
    other_y.y = {2.0, 3.0};
    EXPECT_EQ(problem_digest(other_y, Layout::recovery), base);
}

TEST(DigestStream, PiecewiseEqualsWholeAcrossItsStagingBlocks)
{
    std::vector<double> y(5000);
    for (std::size_t k = 0; k < y.size(); ++k)
        y[k] = 0.5 * static_cast<double>(k);
    DigestStream whole, pieces;
    whole.add(std::span<const double>(y));
    for (std::size_t k = 0; k < y.size(); k += 777)
        pieces.add(std::span<const double>(y).subspan(k, std::min<std::size_t>(777, y.size() - k)));
    EXPECT_EQ(whole.digest(), pieces.digest());
    EXPECT_EQ(whole.digest(), whole.digest());  // asking does not consume
}

// Another process continues the stream from the saved state: at every kind of
// cut (inside XXH3's 64-byte stripes and 1024-byte blocks, with values still
// staged) the digest is the one-process digest of the whole.
TEST(DigestStream, ASavedStreamContinuesElsewhereToTheSameDigest)
{
    std::vector<double> y(3000);
    for (std::size_t k = 0; k < y.size(); ++k)
        y[k] = std::ldexp(static_cast<double>(k) - 1000.5, static_cast<int>(k % 7));
    DigestStream whole;
    whole.add(std::int64_t{-3});
    whole.add(std::span<const double>(y));
    for (const std::size_t cut : {0, 1, 3, 8, 127, 128, 1000, 2999, 3000}) {
        SCOPED_TRACE(cut);
        DigestStream first, second;
        first.add(std::int64_t{-3});
        first.add(std::span<const double>(y).first(cut));
        const std::vector<unsigned char> state = first.save();
        second.add(1.0);  // whatever it held before is replaced
        second.restore(state);
        second.add(std::span<const double>(y).subspan(cut));
        EXPECT_EQ(second.digest(), whole.digest());
    }
    DigestStream d;
    EXPECT_THROW(d.restore(std::vector<unsigned char>(10)), std::invalid_argument);
}

}  // namespace velmora
