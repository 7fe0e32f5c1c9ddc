// The block engine against the sequential accelerated solve on the same rows of
// one simulated calibration, measured in one run: rows below a score error of
// 1e-2 (Velmora_Score's measure) and core-seconds for each, the products' share
// of the block engine's time and their rate against a plain dgemm of the same
// shape (both in wall time, core-seconds in CPU time).
//
//   bench_block ROWS N P RHO [SEQ_ROWS [BLOCK_ROWS [SEED [TRIES]]]]
//
// The problem is the simulator's at raw scale (E|x|^2 = 1), density 1/2, with
// the simulator's default noise and settings; both engines run --normalize
// --tries TRIES (default 4). SEQ_ROWS (default ROWS) rows are solved
// sequentially; the core-seconds ratio is per row.

#include "bench_stats.hpp"
#include "block_products.hpp"
#include "file_bridge.hpp"
#include "random.hpp"
#include "score.hpp"
#include "simulate.hpp"
#include "solve_row.hpp"
#include "solve_rows_block.hpp"

#include <cblas.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace velmora {
namespace {

// GFLOP/s of cblas_dgemm on the shape of the block's forward product.
double plain_dgemm_rate(const velmora::DensePattern& P, int rows)
{
    std::vector<double> xs, zs;
    double* X = velmora::aligned_doubles(xs, static_cast<std::size_t>(rows) * P.n);
    double* Z = velmora::aligned_doubles(zs, static_cast<std::size_t>(rows) * P.m);
    for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * P.n; ++i)
        X[i] = 1.0 / static_cast<double>(i % 97 + 1);
    // Wall time, as the engine's own product timing.
    int reps = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double t = 0;
    while (t < 1.0 || reps < 3) {
        velmora::forward_product(P, rows, X, Z);
        ++reps;
        t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return velmora::product_flops(P, rows) * reps / t / 1e9;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv)
{
    using namespace velmora;
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_block ROWS N P RHO [SEQ_ROWS [BLOCK_ROWS [SEED [TRIES]]]]\n");
        return 2;
    }
    const int rows = std::atoi(argv[1]), n = std::atoi(argv[2]), p = std::atoi(argv[3]);
    const double rho = std::atof(argv[4]);
    const int seq_rows = argc > 5 ? std::atoi(argv[5]) : rows;
    const int K = argc > 6 ? std::atoi(argv[6]) : rows;
    const auto seed = static_cast<std::uint32_t>(argc > 7 ? std::atol(argv[7]) : 1);
    const int tries = argc > 8 ? std::atoi(argv[8]) : 4;

    SimRequest req;
    req.layout = Layout::calibration;
    req.m = rows;
    req.n = n;
    req.p = p;
    req.rho = rho;
    req.xv = 1.0 / rho;
    req.delta = default_relative_delta * req.density * n * 1.0;
    req.seed = seed;
    const Simulation sim = simulate(req);
    const Problem& pb = sim.pb;
    const PatternView F = pattern_view(pb, Layout::calibration);
    SolverSettings s = pb.s;
    RowOptions ro;
    ro.normalize = true;
    ro.tries = tries;
    ro.accelerate = true;

    const auto N = static_cast<std::size_t>(n), Pm = static_cast<std::size_t>(p);
    // Every row's start drawn as the programs draw one, from a source of its own.
    std::vector<std::complex<double>> x0(N * rows);
    for (int r = 0; r < rows; ++r) {
        RandomSource src;
        src.state = seed + 7919u * static_cast<std::uint32_t>(r);
        draw_start(n, src, std::span(x0).subspan(N * r, N));
    }
    const auto error_of = [&](int r, std::span<const std::complex<double>> x) {
        return score_row(std::span(sim.truth).subspan(N * r, N), x).error;
    };

    const double td0 = cpu_seconds();
    const velmora::DensePattern P = velmora::dense_pattern(F);
    const double dense_s = cpu_seconds() - td0;
    std::vector<int> idx(rows);
    for (int r = 0; r < rows; ++r)
        idx[r] = r;
    // BENCH_BLOCK_ONLY="r1,r2,..." solves those rows alone (the others count as lost).
    std::vector<int> only;
    if (const char* e = std::getenv("BENCH_BLOCK_ONLY"))
        for (const char* c = e; *c;) {
            only.push_back(std::atoi(c));
            while (*c && *c != ',')
                ++c;
            if (*c == ',')
                ++c;
        }
    velmora::BlockOptions bo;
    bo.block_rows = K;
    // BENCH_BLOCK_STEP="start max memory slack window" overrides the engine's defaults.
    if (const char* e = std::getenv("BENCH_BLOCK_STEP"))
        std::sscanf(e, "%lf %lf %d %lf %d", &bo.step_start, &bo.step_max, &bo.cost_memory,
                    &bo.cost_slack, &bo.stall_window);
    // BENCH_BLOCK_SET="name=value ..." sets the engine's other options.
    if (const char* e = std::getenv("BENCH_BLOCK_SET")) {
        const std::string set = e;
        std::size_t a = 0;
        while (a < set.size()) {
            const std::size_t z = std::min(set.find(' ', a), set.size());
            const std::string kv = set.substr(a, z - a);
            a = z + 1;
            const std::size_t eq = kv.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string k = kv.substr(0, eq);
            const double v = std::atof(kv.c_str() + eq + 1);
            if (k == "stall_window") bo.stall_window = static_cast<int>(v);
            else if (k == "stall_drop") bo.stall_drop = v;
            else if (k == "step_start") bo.step_start = v;
            else if (k == "step_max") bo.step_max = v;
            else if (k == "step_floor") bo.step_floor = v;
            else if (k == "step_grow") bo.step_grow = v;
            else if (k == "step_shrink") bo.step_shrink = v;
            else if (k == "cost_slack") bo.cost_slack = v;
            else if (k == "cost_memory") bo.cost_memory = static_cast<int>(v);
            else if (k == "restart_spread") bo.restart_spread = v;
            else if (k == "stall_fit") bo.stall_fit = v;
            else if (k == "t_max") s.t_max = static_cast<int>(v);
            else
                std::fprintf(stderr, "BENCH_BLOCK_SET: unknown option %s\n", k.c_str());
        }
    }
    // BENCH_BLOCK_TRACE=r prints row r's iterations.
    const char* trace = std::getenv("BENCH_BLOCK_TRACE");
    const int trace_row = trace ? std::atoi(trace) : -1;
    velmora::BlockProgress progress;
    if (trace)
        progress = [trace_row](int row, int k, int t, double diff, double res) {
            if (row == trace_row)
                std::printf("row %d try %d iteration %d diff %.3g residual %.4g\n", row, k, t, diff, res);
        };
    // BENCH_BLOCK_RUNS="G,E,S ..." runs the engine once per entry, in order:
    // group rows G (0: the engine's default, -1: K, no refill), E extra tries,
    // a fallback of at most S sweeps a try (0: none) and block rows K (default
    // BLOCK_ROWS).
    const char* runs_env = std::getenv("BENCH_BLOCK_RUNS");
    const std::string runs = runs_env ? runs_env : "-1,0,0 0,0,0";
    std::vector<std::string> block_lines;
    std::size_t at = 0;
    while (at < runs.size()) {
        const std::size_t end = std::min(runs.find(' ', at), runs.size());
        int G = 0, E = 0, S = 0, KB = K;
        if (std::sscanf(runs.substr(at, end - at).c_str(), "%d,%d,%d,%d", &G, &E, &S, &KB) < 3) {
            at = end + 1;
            continue;
        }
        at = end + 1;
        bo.block_rows = KB;
        bo.group_rows = G < 0 ? KB : G;
        bo.extra_tries = E;
        bo.fallback = S > 0;
        bo.fallback_sweeps = S;
        std::vector<std::complex<double>> xb = x0;
        std::vector<RowOutcome> ob(rows);
        velmora::BlockStats st;
        const double tb0 = cpu_seconds();
        if (only.empty()) {
            velmora::solve_rows_block(P, F, idx, pb.y, s, ro, bo, seed, xb, ob, progress, &st);
        } else {
            std::vector<double> ys;
            std::vector<std::complex<double>> xs;
            for (const int r : only) {
                ys.insert(ys.end(), pb.y.begin() + Pm * r, pb.y.begin() + Pm * (r + 1));
                xs.insert(xs.end(), x0.begin() + N * r, x0.begin() + N * (r + 1));
            }
            std::vector<RowOutcome> os(only.size());
            velmora::solve_rows_block(P, F, only, ys, s, ro, bo, seed, xs, os, progress, &st);
            for (std::size_t j = 0; j < only.size(); ++j) {
                std::copy(xs.begin() + N * j, xs.begin() + N * (j + 1), xb.begin() + N * only[j]);
                ob[only[j]] = os[j];
            }
        }
        const double block_s = cpu_seconds() - tb0;
        int good = 0, good_seq = 0;
        long iters = 0;
        for (int r = 0; r < rows; ++r) {
            const double e = error_of(r, std::span(xb).subspan(N * r, N));
            good += e < 1e-2;
            good_seq += r < seq_rows && e < 1e-2;
            iters += ob[r].sweeps_total;
            if (std::getenv("BENCH_BLOCK_ROWS"))
                std::printf("block row %d: error %.3g residual %.3g tries %d sweeps %d total %d status %d\n",
                            r, e, ob[r].residual, ob[r].tries, ob[r].sweeps, ob[r].sweeps_total,
                            static_cast<int>(ob[r].status));
        }
        const double engine_rate = st.blas_flops / st.blas_seconds / 1e9;
        char line[1024];
        std::snprintf(line, sizeof line,
                      "block K %d G %d, extra tries %d, fallback %d: %d/%d rows below 1e-2 (%d/%d of the "
                      "sequential's rows), %.2f core-s (%.4g a row), %ld block iterations, %ld row "
                      "iterations and sweeps, slots used %.1f %%, BLAS %.1f %% of the time at %.1f "
                      "GFLOP/s, fallback on %zu rows (kept %zu) in %.2f s\n",
                      KB, bo.group_rows == 0 ? 4 * KB : bo.group_rows, E, S, good, rows, good_seq, seq_rows, block_s, block_s / rows,
                      st.iterations, iters,
                      100.0 * static_cast<double>(st.slot_iterations) / (static_cast<double>(st.iterations) * KB),
                      100 * st.blas_seconds / st.seconds, engine_rate, st.fell_back.size(),
                      st.fallback_kept.size(), st.fallback_seconds);
        std::fputs(line, stdout);
        std::fflush(stdout);
        block_lines.push_back(line);
    }

    int seq_good = 0;
    long seq_sweeps = 0;
    const double ts0 = cpu_seconds();
    for (int r = 0; r < seq_rows; ++r) {
        std::vector<std::complex<double>> x(x0.begin() + N * r, x0.begin() + N * (r + 1));
        RowOutcome o;
        RandomSource rng;
        solve_row(F, std::span(pb.y).subspan(Pm * r, Pm), s, ro, r, seed, SweepSink{}, rng, x, o);
        seq_good += error_of(r, x) < 1e-2;
        seq_sweeps += o.sweeps_total;
    }
    const double seq_s = seq_rows > 0 ? cpu_seconds() - ts0 : 0;
    const double dgemm = plain_dgemm_rate(P, 2 * K);

    std::printf("problem %d x %d, p %d, rho %g, block rows %d, seed %u, tries %d (+%.2f core-s dense "
                "pattern)\n", rows, n, p, rho, K, seed, tries, dense_s);
    std::printf("BLAS: %s, plain dgemm %.1f GFLOP/s\n", velmora::blas_description().c_str(), dgemm);
    for (const std::string& l : block_lines)
        std::fputs(l.c_str(), stdout);
    std::printf("sequential --accelerate: %d/%d rows below 1e-2, %.2f core-s (%.4g a row), %ld sweeps\n",
                seq_good, seq_rows, seq_s, seq_rows > 0 ? seq_s / seq_rows : 0.0, seq_sweeps);
    return 0;
}
