#pragma once
// The problem the solver benchmarks time, and the channel arguments of its solve.
//
// A random 0/1 pattern of density 1/2, a signal with E|x|^2 = 2/n (the solver's
// converging scale), exact magnitudes, and the programs' starting draw; settings
// as a converging solve uses them.

#include "channel_recorder.hpp"
#include "random.hpp"

#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace velmora {

struct BenchProblem {
    int n = 0, m = 0;
    std::vector<int> jc, ir;
    std::vector<double> y;
    std::vector<std::complex<double>> x0;
};

inline constexpr double bench_delta = 1e-8, bench_damp = 0.97, bench_vnf = 1e-10;

inline BenchProblem make_bench_problem(int n, int m)
{
    BenchProblem b;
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
    seed_random(1);
    draw_start(n, b.x0);
    return b;
}

// cgamp on b from its start for `sweeps` sweeps, as the benchmarks time it.
template <class Solver>
void solve_bench_problem(const BenchProblem& b, int sweeps, Solver solver,
                         std::vector<std::complex<double>>& x)
{
    SolverSettings s;
    s.delta = bench_delta;
    s.p_prms = {1, 0, 2.0 / b.n};
    s.t_max = sweeps;
    s.eps = 0;
    s.damp = bench_damp;
    s.vnf = bench_vnf;
    x = b.x0;
    solver(PatternView{b.n, b.m, b.jc, b.ir}, b.y, s, 1, SweepSink{}, process_random(), x, nullptr,
           nullptr, nullptr);
}

// The channel arguments of `sweeps` sweeps of b's solve, about `keep` of them in
// runs of consecutive calls spread over the whole solve.
inline std::vector<ChannelArgs> record_bench_args(const BenchProblem& b, int sweeps, std::size_t keep)
{
    const std::size_t calls = (b.ir.size() + static_cast<std::size_t>(b.m)) * sweeps;
    ChannelRecorder rec;
    rec.run = 64;
    rec.every = calls / keep / rec.run + 1;
    rec.cap = keep;
    channel_recorder = &rec;
    std::vector<std::complex<double>> x;
    solve_bench_problem(b, sweeps, cgamp_recording, x);
    channel_recorder = nullptr;
    return rec.args;
}

// The recorded arguments as the contiguous arrays channel_batch takes.
struct ArgArrays {
    std::vector<double> y, v, dg;
    std::vector<std::complex<double>> o, g;
};

inline ArgArrays arg_arrays(const std::vector<ChannelArgs>& args)
{
    ArgArrays a;
    for (const ChannelArgs& c : args) {
        a.y.push_back(c.y);
        a.o.push_back(c.o);
        a.v.push_back(c.v);
    }
    a.dg.resize(args.size());
    a.g.resize(args.size());
    return a;
}

}  // namespace velmora
