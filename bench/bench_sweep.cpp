// Solver sweeps on each channel path, against what their channel calls alone
// would cost.
//
// A sweep makes nnz + m channel calls; the rest (projections, gathers, prior,
// bookkeeping) should add little. The channel's per-call cost is measured on
// the arguments it actually sees in the same sweeps of the same solve (recorded
// through cgamp_recording, see channel_recorder.hpp), in runs of consecutive
// calls as a column's refresh hands them to the batched channel.
//
// Names: sweep/<n>/<path> and channel_on_solve_args/<n>/<path>, m = 4n, for
// "scalar" and the best path of this CPU.

#include "bench_main.hpp"
#include "bench_problem.hpp"
#include "cgamp.hpp"
#include "channel_batch.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace velmora {

namespace {

constexpr std::size_t max_recorded = 1 << 18;

// Fewer sweeps a repetition where one takes most of a second.
int sweeps_for(int n) { return n >= 4096 ? 2 : 10; }

struct Bench {
    BenchProblem pb;
    ArgArrays args;
};

Bench& bench(int n)
{
    static std::map<int, Bench> made;
    auto it = made.find(n);
    if (it == made.end()) {
        Bench b;
        b.pb = make_bench_problem(n, 4 * n);
        b.args = arg_arrays(record_bench_args(b.pb, sweeps_for(n), max_recorded));
        it = made.emplace(n, std::move(b)).first;
    }
    return it->second;
}

void BM_Sweep(benchmark::State& state, int n, const std::string& path)
{
    const Bench& b = bench(n);
    select_simd_path(path);
    const int sweeps = sweeps_for(n);
    std::vector<std::complex<double>> x;
    for (auto _ : state) {
        solve_bench_problem(b.pb, sweeps, cgamp, x);
        benchmark::DoNotOptimize(x.data());
    }
    const double calls = static_cast<double>(b.pb.ir.size() + b.pb.m);
    const double done = static_cast<double>(state.iterations()) * sweeps;
    state.counters["per_sweep"] =
        benchmark::Counter(done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_channel_call"] =
        benchmark::Counter(done * calls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["nnz"] = static_cast<double>(b.pb.ir.size());
}

void BM_ChannelOnSolveArgs(benchmark::State& state, int n, const std::string& path)
{
    Bench& b = bench(n);
    select_simd_path(path);
    ArgArrays& a = b.args;
    for (auto _ : state) {
        channel_batch(a.y.size(), a.y.data(), a.o.data(), a.v.data(), bench_delta, bench_vnf,
                      a.g.data(), a.dg.data());
        benchmark::DoNotOptimize(a.g.data());
        benchmark::DoNotOptimize(a.dg.data());
    }
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(a.y.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

}  // namespace velmora

using namespace velmora;

int main(int argc, char** argv)
{
    std::vector<std::string> paths{"scalar"};
    if (simd_paths().front() != "scalar")
        paths.push_back(simd_paths().front());
    for (const int n : {256, 1024, 4096})
        for (const std::string& path : paths) {
            const std::string tail = "/" + std::to_string(n) + "/" + path;
            benchmark::RegisterBenchmark(("sweep" + tail).c_str(), BM_Sweep, n, path)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("channel_on_solve_args" + tail).c_str(),
                                         BM_ChannelOnSolveArgs, n, path)
                ->Unit(benchmark::kMicrosecond);
        }
    return run_registered_benchmarks(argc, argv);
}
