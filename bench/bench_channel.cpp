// The channel against the same channel computing its Bessel ratio with GSL's
// two scaled functions, per call, in the argument regimes of phi that matter:
// phi < 3, 3 to 30, 30 to 1e8, and the mix a real solve produces.

#include "cpr.hpp"

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

// The same channel with GSL's two scaled functions for the ratio (channel_gsl
// in CMakeLists.txt).
void channel_gsl(double y, std::complex<double> o, double v, double delta, std::complex<double>& g,
                 double& dg, double vnf);

namespace {

struct Args {
    double y;
    std::complex<double> o;
    double v;
};

constexpr double delta = 1e-6, vnf = 1e-10;

// Arguments whose phi = 2 y |o| / (delta + v) is spread log-uniformly over
// [lo, hi); regime 3 mixes all three as a converging solve does (most
// measurements end well determined, phi large).
const std::vector<Args>& args(int regime)
{
    static const std::vector<std::vector<Args>> tables = [] {
        std::vector<std::vector<Args>> t(4);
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

template <void (*F)(double, std::complex<double>, double, double, std::complex<double>&, double&, double)>
void BM_Channel(benchmark::State& state)
{
    gsl_set_error_handler_off();
    const auto& a = args(static_cast<int>(state.range(0)));
    std::complex<double> g;
    double dg = 0;
    for (auto _ : state)
        for (const Args& x : a) {
            F(x.y, x.o, x.v, delta, g, dg, vnf);
            benchmark::DoNotOptimize(g);
            benchmark::DoNotOptimize(dg);
        }
    static const char* names[] = {"phi<3", "3<=phi<30", "30<=phi<1e8", "solve mix"};
    state.SetLabel(names[state.range(0)]);
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(a.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Channel<channel>)->Name("channel")->DenseRange(0, 3);
BENCHMARK(BM_Channel<channel_gsl>)->Name("channel_gsl")->DenseRange(0, 3);

BENCHMARK_MAIN();
