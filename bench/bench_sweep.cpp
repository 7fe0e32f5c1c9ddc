// One full solver sweep against what its channel calls alone would cost.
//
// A sweep makes nnz + m channel calls; the rest (projections, gathers, prior,
// bookkeeping) should add little. The channel's per-call cost is measured on
// the arguments it actually sees in the same solve: a second copy of the solver
// is compiled with its channel calls routed through a recorder
// (channel_recording, cgamp_recording; see CMakeLists.txt).

#include "cgamp.hpp"
#include "cpr.hpp"
#include "random.hpp"

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

void cgamp_recording(int n, int m, std::ptrdiff_t strIndY, std::ptrdiff_t strInda,
                     std::span<const double> y, std::span<const int> ir, std::span<const int> jc,
                     double delta, std::span<const double, 3> p_prms, int t_max, double eps,
                     double damp, double vnf, int disp, std::span<std::complex<double>> a,
                     SolveStats* stats, StepControl* ctl);

namespace {

struct Args {
    double y;
    std::complex<double> o;
    double v;
};
std::vector<Args>* recorder = nullptr;
constexpr std::size_t max_recorded = 1 << 18;

struct Bench {
    int n = 0, m = 0;
    std::vector<int> jc, ir;
    std::vector<double> y;
    std::vector<std::complex<double>> x0;
    std::vector<Args> args;  // channel arguments seen in a solve, every k-th call
};

constexpr double delta = 1e-8, damp = 0.97, vnf = 1e-10;
constexpr int sweeps_per_call = 10;

Bench make_bench(int n, int m)
{
    Bench b;
    b.n = n;
    b.m = m;
    std::mt19937_64 gen(static_cast<unsigned>(n));
    std::bernoulli_distribution one(0.5);
    std::normal_distribution<double> normal(0.0, std::sqrt(1.0 / n));
    std::vector<std::complex<double>> x(n), z(m);
    for (auto& v : x)
        v = {normal(gen), normal(gen)};
    b.jc.push_back(0);
    for (int i = 0; i < n; ++i) {
        for (int mu = 0; mu < m; ++mu)
            if (one(gen)) {
                b.ir.push_back(mu);
                z[mu] += x[i];
            }
        b.jc.push_back(static_cast<int>(b.ir.size()));
    }
    for (const auto& v : z)
        b.y.push_back(std::abs(v));
    b.x0.resize(n);
    freeze_clock(1);
    seed_random(1);
    draw_start(n, b.x0);

    // Record the channel's arguments over a whole solve of 200 sweeps.
    std::vector<Args> all;
    recorder = &all;
    std::vector<std::complex<double>> xr = b.x0;
    const double prm[3] = {1, 0, 2.0 / n};
    cgamp_recording(n, m, 0, 0, b.y, b.ir, b.jc, delta, std::span<const double, 3>(prm), 200, 0,
                    damp, vnf, 0, xr, nullptr, nullptr);
    recorder = nullptr;
    const std::size_t step = all.size() / max_recorded + 1;
    for (std::size_t k = 0; k < all.size(); k += step)
        b.args.push_back(all[k]);
    return b;
}

const Bench& bench(int n)
{
    static const Bench small = make_bench(256, 1024);
    static const Bench large = make_bench(1024, 4096);
    return n == 256 ? small : large;
}

void BM_Sweep(benchmark::State& state)
{
    gsl_set_error_handler_off();
    const Bench& b = bench(static_cast<int>(state.range(0)));
    const double prm[3] = {1, 0, 2.0 / b.n};
    std::vector<std::complex<double>> x = b.x0;
    for (auto _ : state) {
        x = b.x0;
        cgamp(b.n, b.m, 0, 0, b.y, b.ir, b.jc, delta, std::span<const double, 3>(prm),
              sweeps_per_call, 0, damp, vnf, 0, x, nullptr);
        benchmark::DoNotOptimize(x.data());
    }
    const double calls = static_cast<double>(b.ir.size() + b.m);
    state.counters["per_sweep"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * sweeps_per_call,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_channel_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * sweeps_per_call * calls,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["nnz"] = static_cast<double>(b.ir.size());
}

void BM_ChannelOnSolveArgs(benchmark::State& state)
{
    gsl_set_error_handler_off();
    const Bench& b = bench(static_cast<int>(state.range(0)));
    std::complex<double> g;
    double dg = 0;
    for (auto _ : state) {
        for (const Args& a : b.args) {
            channel(a.y, a.o, a.v, delta, g, dg, vnf);
            benchmark::DoNotOptimize(g);
            benchmark::DoNotOptimize(dg);
        }
    }
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(b.args.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

void channel_recording(double y, std::complex<double> o, double v, double delta_, std::complex<double>& g,
                       double& dg, double vnf_)
{
    if (recorder && recorder->size() < 64 * max_recorded)
        recorder->push_back({y, o, v});
    channel(y, o, v, delta_, g, dg, vnf_);
}

BENCHMARK(BM_Sweep)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelOnSolveArgs)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
