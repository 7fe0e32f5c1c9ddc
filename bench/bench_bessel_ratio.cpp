// Benchmark: bessel_ratio(x) against the GSL expression it replaces,
// gsl_sf_bessel_I1_scaled(x) / gsl_sf_bessel_I0_scaled(x), in three regimes of x.
//
//   Throughput: independent calls over a precomputed array of arguments.
//   Latency:    each argument depends on the previous result (x + 0*r, which the
//               compiler may not fold under IEEE rules), as in a recurrence.
// The counter per_call is the time of one call.

#include "bessel_ratio.hpp"

#include <benchmark/benchmark.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_bessel.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace velmora {

namespace {

constexpr int kArgs = 4096;

enum Regime { kBelow3 = 0, k3To30 = 1, k30To1e8 = 2 };

const std::vector<double>& args(int regime) {
    static const std::array<std::vector<double>, 3> tables = [] {
        std::mt19937_64 rng(12345);
        std::array<std::vector<double>, 3> t;
        std::uniform_real_distribution<double> below3(0.0, 3.0), mid(3.0, 30.0),
            logbig(std::log(30.0), std::log(1e8));
        for (int i = 0; i < kArgs; ++i) {
            t[0].push_back(below3(rng));
            t[1].push_back(mid(rng));
            t[2].push_back(std::exp(logbig(rng)));  // log-uniform
        }
        return t;
    }();
    return tables[regime];
}

inline double gsl_ratio(double x) {
    return gsl_sf_bessel_I1_scaled(x) / gsl_sf_bessel_I0_scaled(x);
}

void set_labels(benchmark::State& state) {
    static const char* names[] = {"x<3", "3<=x<30", "30<=x<1e8"};
    state.SetLabel(names[state.range(0)]);
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kArgs,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <double (*F)(double)>
void BM_Throughput(benchmark::State& state) {
    gsl_set_error_handler_off();
    const std::vector<double>& xs = args(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (double x : xs) benchmark::DoNotOptimize(F(x));
    }
    set_labels(state);
}

template <double (*F)(double)>
void BM_Latency(benchmark::State& state) {
    gsl_set_error_handler_off();
    const std::vector<double>& xs = args(static_cast<int>(state.range(0)));
    double r = 0.0;
    for (auto _ : state) {
        for (double x : xs) r = F(x + 0.0 * r);
        benchmark::DoNotOptimize(r);
    }
    set_labels(state);
}

BENCHMARK_TEMPLATE(BM_Throughput, bessel_ratio)->Name("Throughput/bessel_ratio")->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Throughput, gsl_ratio)->Name("Throughput/gsl_I1_over_I0")->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Latency, bessel_ratio)->Name("Latency/bessel_ratio")->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_Latency, gsl_ratio)->Name("Latency/gsl_I1_over_I0")->DenseRange(0, 2);

}  // namespace

}  // namespace velmora
