/*
 * Turns the score of an estimate into a test result whose message carries the error.
 */
#include "closeness.hpp"

namespace velmora {

::testing::AssertionResult recovers(std::span<const std::complex<double>> truth,
                                    std::span<const std::complex<double>> est, double tol)
{
    // Checked first, so score_row is only handed spans of equal length.
    if (truth.size() != est.size())
        return ::testing::AssertionFailure()
               << "the truth has " << truth.size() << " entries, the estimate " << est.size();
    const RowScore s = score_row(truth, est);
    // A NaN error compares false here and falls through to the failure.
    if (s.error <= tol)
        return ::testing::AssertionSuccess() << "error " << s.error;
    return ::testing::AssertionFailure()
           << "relative error " << s.error << " (up to phase" << (s.conjugated ? " and conjugation" : "")
           << ") above " << tol;
}

}  // namespace velmora
