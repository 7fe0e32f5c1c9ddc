// The block engine (a block of one row, the sequential fallback on) against the
// sequential accelerated solve on the recovery cells: raw-scale problems from
// the simulator (E|x|^2 = 1, density 1/2, the simulator's default noise and
// settings), both with --normalize --tries 4, scored as Velmora_Score scores
// (error below 1e-2 after the best global phase and conjugation).
//
//   bench_recovery_cells [N [PROBLEMS [RATIOS]]]
//
// N defaults to 256, PROBLEMS to 20, RATIOS (m/n, comma-separated) to 3,4,6;
// rho is 1 and 0.5. Per cell: each engine's successes, median CPU seconds a
// solve and median sweeps_total, the median time ratio, and how often the
// fallback fired and was kept, with its CPU seconds. The problems' seeds are
// bench/quality.py's, so its cells and these hold the same problems.

#include "bench_stats.hpp"
#include "file_bridge.hpp"
#include "random.hpp"
#include "score.hpp"
#include "simulate.hpp"
#include "solve_row.hpp"
#include "solve_rows_block.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

struct Tally {
    int good = 0;
    std::vector<double> seconds, sweeps;
};

}  // namespace
}  // namespace velmora

int main(int argc, char** argv)
{
    using namespace velmora;
    const int n = argc > 1 ? std::atoi(argv[1]) : 256;
    const int problems = argc > 2 ? std::atoi(argv[2]) : 20;
    std::vector<double> ratios;
    {
        std::stringstream in(argc > 3 ? argv[3] : "3,4,6");
        for (std::string t; std::getline(in, t, ',');)
            ratios.push_back(std::atof(t.c_str()));
    }
    RowOptions ro;
    ro.normalize = true;
    ro.tries = 4;
    ro.accelerate = true;
    BlockOptions bo;
    bo.block_rows = 1;
    bo.fallback = true;

    std::printf("n %d, %d problems a cell, --normalize --tries 4; block: K 1, extra tries %d, "
                "fallback %d sweeps a try\n", n, problems, bo.extra_tries, bo.fallback_sweeps);
    std::printf("| rho | m/n | block + fallback: ok, median s, sweeps | sequential --accelerate: ok, "
                "median s, sweeps | median time ratio | fallback fired (kept), s |\n");
    for (const double rho : {1.0, 0.5})
        for (const double ratio : ratios) {
            Tally tb, ts;
            int fired = 0, kept = 0;
            double fb_seconds = 0;
            for (int k = 0; k < problems; ++k) {
                // bench/quality.py's seeds.
                const auto seed = static_cast<std::uint32_t>(1000 * n + 17 * k + static_cast<int>(10 * ratio) +
                                                             (rho == 0.5 ? 0 : 7));
                SimRequest req;
                req.layout = Layout::recovery;
                req.n = n;
                req.m = static_cast<int>(ratio * n + 0.5);
                req.rho = rho;
                req.xv = 1.0 / rho;
                req.delta = default_relative_delta * req.density * n * 1.0;
                req.seed = seed;
                const Simulation sim = simulate(req);
                const PatternView F = pattern_view(sim.pb, Layout::recovery);
                std::vector<std::complex<double>> x0(static_cast<std::size_t>(n));
                RandomSource src;
                src.state = seed;
                draw_start(n, src, x0);

                std::vector<std::complex<double>> xb = x0;
                std::vector<RowOutcome> ob(1);
                BlockStats st;
                const int row0 = 0;
                const double t0 = cpu_seconds();
                solve_rows_block(F, std::span(&row0, 1), sim.pb.y, sim.pb.s, ro, bo, seed, xb, ob, {}, &st);
                tb.seconds.push_back(cpu_seconds() - t0);
                tb.sweeps.push_back(ob[0].sweeps_total);
                tb.good += score_row(sim.truth, xb).error < 1e-2;
                fired += static_cast<int>(st.fell_back.size());
                kept += static_cast<int>(st.fallback_kept.size());
                fb_seconds += st.fallback_seconds;

                std::vector<std::complex<double>> xs = x0;
                RowOutcome os;
                RandomSource rng;
                const double t1 = cpu_seconds();
                solve_row(F, sim.pb.y, sim.pb.s, ro, 0, seed, SweepSink{}, rng, xs, os);
                ts.seconds.push_back(cpu_seconds() - t1);
                ts.sweeps.push_back(os.sweeps_total);
                ts.good += score_row(sim.truth, xs).error < 1e-2;
            }
            const double mb = median(tb.seconds), ms = median(ts.seconds);
            std::printf("| %g | %g | %d/%d, %.4f, %.0f | %d/%d, %.4f, %.0f | %.2f | %d (%d), %.3f |\n", rho,
                        ratio, tb.good, problems, mb, median(tb.sweeps), ts.good, problems, ms,
                        median(ts.sweeps), ms > 0 ? mb / ms : 0.0, fired, kept, fb_seconds);
            std::fflush(stdout);
        }
    return 0;
}
