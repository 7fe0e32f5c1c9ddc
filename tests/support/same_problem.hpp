#pragma once
// One problem read two ways, or written and read back, must be the same
// problem: sizes, pattern, and the bits of every real (so NaN, -0 and
// denormals count).

#include "problem_file.hpp"

#include <bit>
#include <cstdint>
#include <gtest/gtest.h>

namespace velmora {

inline void expect_same_bits(double want, double got, const char* what)
{
    EXPECT_EQ(std::bit_cast<std::uint64_t>(want), std::bit_cast<std::uint64_t>(got))
        << what << ": " << want << " against " << got;
}

inline void expect_same_problem(const Problem& a, const Problem& b)
{
    EXPECT_EQ(a.m, b.m);
    EXPECT_EQ(a.n, b.n);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(a.nnz, b.nnz);
    expect_same_bits(a.s.delta, b.s.delta, "delta");
    for (int k = 0; k < 3; ++k)
        expect_same_bits(a.s.p_prms[k], b.s.p_prms[k], "p_prms");
    EXPECT_EQ(a.s.t_max, b.s.t_max);
    expect_same_bits(a.s.eps, b.s.eps, "eps");
    EXPECT_EQ(a.s.disp, b.s.disp);
    expect_same_bits(a.s.damp, b.s.damp, "damp");
    expect_same_bits(a.s.vnf, b.s.vnf, "vnf");
    EXPECT_EQ(a.jc, b.jc);
    EXPECT_EQ(a.ir, b.ir);
    ASSERT_EQ(a.y.size(), b.y.size());
    for (std::size_t k = 0; k < a.y.size(); ++k)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.y[k]), std::bit_cast<std::uint64_t>(b.y[k]))
            << "y[" << k << "]: " << a.y[k] << " against " << b.y[k];
}

}  // namespace velmora
