// The channel per call, in the argument regimes of phi that matter: phi < 3,
// 3 to 30, 30 and above, and the mix a real solve produces.
//
// channel/<regime> and channel_gsl/<regime>: the scalar channel against the same
// channel computing its Bessel ratio with GSL's two scaled functions, on
// arguments spread log-uniformly over each regime.
//
// batch/<regime>/<path>: channel_batch on every path this CPU runs ("scalar" is
// the scalar channel in a loop), on the arguments recorded from a real solve
// (n = 256, m = 1024, 400 sweeps: converged by the end), sorted by the ratio's
// intervals of phi in their recorded order (an empty one is left out); the mix
// is all of them as recorded. batch_synthetic/<regime>/<path>: the same on the
// arguments of channel/<regime>.

#include "bench_main.hpp"
#include "bench_problem.hpp"
#include "channel_batch.hpp"
#include "cpr.hpp"

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace velmora {

// The same channel with GSL's two scaled functions for the ratio (channel_gsl
// in CMakeLists.txt).
void channel_gsl(double y, std::complex<double> o, double v, double delta, double vnf,
                 std::complex<double>& g, double& dg);

namespace {

constexpr double delta = 1e-6, vnf = 1e-10;
const char* const regime_names[] = {"phi<3", "3<=phi<30", "30<=phi<1e8", "solve mix"};
// The recorded arguments by the ratio's intervals (phi <= 18 is the bulk of a
// solve; larger phi come late and rarely), then all of them as recorded.
const char* const recorded_names[] = {"phi<=3", "3<phi<=18", "18<phi", "solve mix"};

// Arguments whose phi = 2 y |o| / (delta + v) is spread log-uniformly over
// [lo, hi); regime 3 mixes all three as a converging solve does (most
// measurements end well determined, phi large).
const std::vector<ChannelArgs>& args(int regime)
{
    static const std::vector<std::vector<ChannelArgs>> tables = [] {
        std::vector<std::vector<ChannelArgs>> t(4);
        std::mt19937_64 gen(5);
        std::uniform_real_distribution<double> u(0, 1);
        const double lo[] = {1e-3, 3, 30}, hi[] = {3, 30, 1e8};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4096; ++k) {
                const double phi = lo[r] * std::pow(hi[r] / lo[r], u(gen));
                const double v = 0.01 * (0.5 + u(gen)), y = 1 + u(gen);
                const double ao = phi * (delta + v) / (2 * y);
                const double th = 6.283185307179586 * u(gen);
                t[r].push_back({y, {ao * std::cos(th), ao * std::sin(th)}, v});
            }
        for (int k = 0; k < 4096; ++k)
            t[3].push_back(t[k % 10 < 2 ? 0 : k % 10 < 4 ? 1 : 2][k]);
        return t;
    }();
    return tables[regime];
}

template <void (*F)(double, std::complex<double>, double, double, double, std::complex<double>&, double&)>
void BM_Channel(benchmark::State& state)
{
    gsl_set_error_handler_off();
    const auto& a = args(static_cast<int>(state.range(0)));
    std::complex<double> g;
    double dg = 0;
    for (auto _ : state)
        for (const ChannelArgs& x : a) {
            F(x.y, x.o, x.v, delta, vnf, g, dg);
            benchmark::DoNotOptimize(g);
            benchmark::DoNotOptimize(dg);
        }
    state.SetLabel(regime_names[state.range(0)]);
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(a.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The recorded solve's arguments by regime of phi, as the channel computes phi.
std::vector<ArgArrays>& recorded()
{
    static std::vector<ArgArrays> by_regime = [] {
        const BenchProblem b = make_bench_problem(256, 1024);
        const std::vector<ChannelArgs> all = record_bench_args(b, 400, 1 << 18);
        std::vector<std::vector<ChannelArgs>> parts(4);
        for (const ChannelArgs& c : all) {
            const double ao = std::max(std::abs(c.o), channel_o_guard);
            const double phi = 2 * c.y * ao / (bench_delta + c.v);
            parts[phi <= 3 ? 0 : phi <= 18 ? 1 : 2].push_back(c);
        }
        parts[3] = all;
        std::vector<ArgArrays> out;
        for (const auto& p : parts)
            out.push_back(arg_arrays(p));
        return out;
    }();
    return by_regime;
}

// The synthetic arguments of BM_Channel as arrays, for the regimes a solve does
// not reach (phi above 18).
std::vector<ArgArrays>& synthetic()
{
    static std::vector<ArgArrays> by_regime = [] {
        std::vector<ArgArrays> out;
        for (int r = 0; r < 4; ++r)
            out.push_back(arg_arrays(args(r)));
        return out;
    }();
    return by_regime;
}

void BM_Batch(benchmark::State& state, ArgArrays* a, double dl, const std::string& label,
              const std::string& path)
{
    select_simd_path(path);
    for (auto _ : state) {
        channel_batch(a->y.size(), a->y.data(), a->o.data(), a->v.data(), dl, vnf, a->g.data(),
                      a->dg.data());
        benchmark::DoNotOptimize(a->g.data());
        benchmark::DoNotOptimize(a->dg.data());
    }
    state.SetLabel(label + ", " + std::to_string(a->y.size()) + " calls");
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(a->y.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Channel<channel>)->Name("channel")->DenseRange(0, 3);
BENCHMARK(BM_Channel<channel_gsl>)->Name("channel_gsl")->DenseRange(0, 3);

}  // namespace velmora

using namespace velmora;

int main(int argc, char** argv)
{
    for (const std::string& path : simd_paths())
        for (int r = 0; r < 4; ++r) {
            const std::string tail = "/" + std::to_string(r) + "/" + path;
            ArgArrays* rec = &recorded()[static_cast<std::size_t>(r)];
            if (!rec->y.empty())
                benchmark::RegisterBenchmark(("batch" + tail).c_str(), BM_Batch, rec, bench_delta,
                                             recorded_names[r], path);
            benchmark::RegisterBenchmark(("batch_synthetic" + tail).c_str(), BM_Batch,
                                         &synthetic()[static_cast<std::size_t>(r)], delta,
                                         regime_names[r], path);
        }
    return run_registered_benchmarks(argc, argv);
}
