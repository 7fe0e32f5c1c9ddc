#pragma once
// The arguments of a real solve's channel calls, for tests and benchmarks that
// replay them: cgamp_recording is cgamp compiled again (solver_recording in
// CMakeLists.txt) with its channel calls routed through functions that hand
// each call's (y, o, v) to the recorder and then compute as usual, so the solve
// and its results are unchanged. Never linked into the programs.

#include "cgamp.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

struct ChannelArgs {
    double y;
    std::complex<double> o;
    double v;
};

// Keeps runs of `run` consecutive calls (as a column's refresh makes them), one
// run in every `every`, from the first call, until `cap` calls are kept.
struct ChannelRecorder {
    std::size_t run = 64;
    std::size_t every = 1;
    std::size_t cap = 1 << 20;
    std::size_t seen = 0;
    std::vector<ChannelArgs> args;
};

// Calls of cgamp_recording are recorded into this while it is not null.
extern ChannelRecorder* channel_recorder;

void cgamp_recording(const PatternView& F, std::span<const double> y, const SolverSettings& s,
                     std::uint32_t seed, const SweepSink& sink, RandomSource& rng,
                     std::span<std::complex<double>> a, SolveStats* stats = nullptr,
                     StepControl* ctl = nullptr, SweepLearn* learn = nullptr);

}  // namespace velmora
