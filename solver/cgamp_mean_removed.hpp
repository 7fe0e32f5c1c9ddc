#pragma once
// The sequential sweep of cgamp on the pattern with its mean removed.
//
// A 0/1 pattern is F = F0 + mu 1 1^T with mu = nnz / (m n) and F0 of zero mean;
// the large common component mu 1 1^T is what makes message passing on such a
// pattern need heavy damping. Here the common part is carried by one more
// unknown s (flat prior) for the sum of x: the magnitudes see z = F0 x + mu s,
// and one more, Gaussian measurement 0 = s_tie (sum x - s) with noise variance
// delta ties s to the sum. Every entry of the augmented matrix is then about
// +-1/2, and updating one unknown refreshes all m measurements (about twice the
// channel calls of a plain sweep at density 1/2).
//
// Same arguments, seeding, reports and stops as cgamp (cgamp_driver.hpp runs
// the sweeps of both); it is meant for an accelerated solve, with ctl. s is
// visited in the random order like the unknowns. A row
// listed twice in one column is taken as an entry of 2 in F0's mean part but
// its square is not, unlike the plain sweep.

#include "cgamp.hpp"

#include <complex>
#include <cstdint>
#include <span>

namespace velmora {

// The weight of the tie measurement: its entries are +-mean_tie.
inline constexpr double mean_tie = 1.0;

void cgamp_mean_removed(const PatternView& F, std::span<const double> y, const SolverSettings& s,
                        std::uint32_t seed, const SweepSink& sink, RandomSource& rng,
                        std::span<std::complex<double>> a, SolveStats* stats = nullptr,
                        StepControl* ctl = nullptr, SweepLearn* learn = nullptr);
}  // namespace velmora
