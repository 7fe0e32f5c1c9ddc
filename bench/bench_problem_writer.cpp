// Problem-file writing speed: a calibration file of a million magnitudes, the
// size where printf-style formatting would dominate a simulation.

#include "problem_writer.hpp"
#include "simulate.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace velmora {

namespace {

// Simulating the problem and opening the temporary file come before the timed loop, so the rates
// cover the writing and not the setup.
void BM_write_problem(benchmark::State& state)
{
    SimRequest req;
    req.layout = Layout::calibration;
    req.m = static_cast<int>(state.range(0));
    req.n = 64;
    req.p = 256;
    req.xv = 4.0 / 64;
    req.delta = 1e-6;
    req.seed = 1;
    const Simulation sim = simulate(req);
    std::FILE* fp = std::tmpfile();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Each pass overwrites the last from offset 0, so ftell below gives the length of one
        // write, which is then multiplied by the iterations.
        std::rewind(fp);
        if (!write_problem(fp, Layout::calibration, sim.pb))
            state.SkipWithError("write failed");
        // Flushing inside the loop charges each pass for what stdio still buffers.
        std::fflush(fp);
        bytes = static_cast<std::size_t>(std::ftell(fp));
    }
    std::fclose(fp);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["values"] = benchmark::Counter(
        static_cast<double>(sim.pb.y.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

}  // namespace

// 4096 rows of 256 magnitudes make 1,048,576 values a pass.
BENCHMARK(BM_write_problem)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace velmora

BENCHMARK_MAIN();
