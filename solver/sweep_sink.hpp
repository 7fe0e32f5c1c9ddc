#pragma once
// What a solve tells its caller while it runs: after every sweep t (from 0) its
// mean change diff, at its end whether that last change was NaN, and (from
// solve_row) after each try k (from 1) its sweeps, last mean change and
// relative residual. The solver prints nothing; a driver turns these into the
// lines its users see (sweep_lines.hpp), and may answer messages between sweeps. A callback must
// not touch the solve's arrays; one that throws ends the solve by unwinding,
// with the estimate as the sweeps left it.

#include <complex>
#include <functional>
#include <span>

namespace velmora {

struct SweepSink {
    std::function<void(int t, double diff)> sweep;  // empty: not called
    std::function<void()> fail;                      // empty: not called
    // Called just before sweep, with the n estimates that sweep left, at the
    // scale the solve runs at (a normalized solve's, before it is scaled back),
    // for a caller that judges the fit as it goes. Empty: not called.
    std::function<void(std::span<const std::complex<double>> x)> estimate;
    std::function<void(int k, int sweeps, double diff, double residual)> try_end;  // empty: not called
};

}  // namespace velmora
