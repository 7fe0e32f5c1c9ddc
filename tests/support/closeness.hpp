#pragma once
// Whether an estimate recovers a truth, judged the way Velmora_Score judges it:
// by score_row (tools/score.hpp), the relative error
//   min over theta and over {est, conj(est)} of ||truth - e^{i theta} est|| / ||truth||,
// since magnitudes taken through a real 0/1 pattern see neither a global phase
// nor a conjugation. The scorer itself (score_row, score_rows) is the tools'.

#include "score.hpp"

#include <complex>
#include <gtest/gtest.h>
#include <span>

namespace velmora {

// est is within relative error tol of truth up to a global phase and
// conjugation (a NaN error never is).
::testing::AssertionResult recovers(std::span<const std::complex<double>> truth,
                                    std::span<const std::complex<double>> est, double tol);

}  // namespace velmora
