#pragma once
// The solver prints its progress line "t: %3d; diff: %.4e" and "fail" on
// stdout. The module is linked with printf and puts wrapped (--wrap), so that
// while a SweepCapture lives those two lines come here instead: each progress
// line becomes a call sink(t, diff) with the exact mean change, and "fail" is
// dropped (the caller reports the status). Every other line goes to stdout
// unchanged. An exception thrown by the sink leaves the solver by unwinding.

#include <functional>

using SweepSink = std::function<void(int t, double diff)>;

struct SweepCapture {
    explicit SweepCapture(const SweepSink& sink);
    ~SweepCapture();
    SweepCapture(const SweepCapture&) = delete;
    SweepCapture& operator=(const SweepCapture&) = delete;
};
