#pragma once
// One problem read two ways must be the same problem: sizes, settings, pattern
// and the bits of y (so NaN, -0 and denormals count).

#include "problem_file.hpp"

#include <bit>
#include <cstdint>
#include <gtest/gtest.h>

inline void expect_same_problem(const Problem& a, const Problem& b)
{
    EXPECT_EQ(a.m, b.m);
    EXPECT_EQ(a.n, b.n);
    EXPECT_EQ(a.p, b.p);
    EXPECT_EQ(a.nnz, b.nnz);
    EXPECT_EQ(a.s.delta, b.s.delta);
    EXPECT_EQ(a.s.p_prms, b.s.p_prms);
    EXPECT_EQ(a.s.t_max, b.s.t_max);
    EXPECT_EQ(a.s.eps, b.s.eps);
    EXPECT_EQ(a.s.disp, b.s.disp);
    EXPECT_EQ(a.s.damp, b.s.damp);
    EXPECT_EQ(a.s.vnf, b.s.vnf);
    EXPECT_EQ(a.jc, b.jc);
    EXPECT_EQ(a.ir, b.ir);
    ASSERT_EQ(a.y.size(), b.y.size());
    for (std::size_t k = 0; k < a.y.size(); ++k)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.y[k]), std::bit_cast<std::uint64_t>(b.y[k]))
            << "y[" << k << "]";
}
