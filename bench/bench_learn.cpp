// Learning delta, rho and xv from wrong starting values, against the solve
// given the true values, on simulated calibrations (each row one problem).
//
//   bench_learn ENGINE LEARN [N [PROBLEMS [SEED [RATIOS [RHOS [NOISES]]]]]]
//
// ENGINE block or sequential (solve_row with accelerate, both with normalize
// and --tries 4); LEARN a --learn mask (all, delta,rho, ...) or none. Cells:
// m/n in RATIOS (default "4,6"), rho in RHOS ("1,0.5"), noise at NOISES dB of
// E|F x|^2 ("40,20"), PROBLEMS rows a cell (default 10), the signal at
// E|x|^2 = 1. Every cell is solved from the true values without learning (the
// reference) and, with LEARN, from five wrong starts: delta x100, delta / 100,
// rho flipped between 1 and 0.5, xv x10, and all three (delta x100).
//
// A run matches when its error (Velmora_Score's) is below 1e-2 or within 1.25
// times the reference's; it is accepted when a stopping rule ended its kept
// try within the acceptance residual at the delta it used (the learned one
// where learned), and a wrong accept is an accepted run that does not match.
// One line per run on stdout (TSV), the summary at the end.

#include "bench_stats.hpp"
#include "file_bridge.hpp"
#include "learn_names.hpp"
#include "random.hpp"
#include "score.hpp"
#include "simulate.hpp"
#include "solve_row.hpp"
#include "solve_rows_block.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using cplx = std::complex<double>;

std::vector<double> numbers(const std::string& list)
{
    std::vector<double> v;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ','))
        v.push_back(std::atof(item.c_str()));
    return v;
}

struct Start {
    const char* name;
    double delta_f, xv_f;
    bool flip_rho;
};

const Start starts[] = {{"true", 1, 1, false},      {"delta*100", 100, 1, false},
                        {"delta/100", 0.01, 1, false}, {"rho-flip", 1, 1, true},
                        {"xv*10", 1, 10, false},    {"all-three", 100, 10, true}};

struct Run {
    double error = NAN;
    bool accepted = false;
    int iterations = 0;
    std::array<double, 3> learned{NAN, NAN, NAN};
};

// The rows of one cell solved by the chosen engine with settings s.
std::vector<Run> solve_cell(const Simulation& sim, const SolverSettings& s, const RowOptions& ro,
                            bool block, std::uint32_t seed)
{
    const Problem& pb = sim.pb;
    const PatternView F = pattern_view(pb, Layout::calibration);
    const int rows = pb.m, n = pb.n;
    const auto N = static_cast<std::size_t>(n), Pm = static_cast<std::size_t>(pb.p);
    std::vector<cplx> X(N * static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        RandomSource src;
        src.state = seed + 7919u * static_cast<std::uint32_t>(r);
        draw_start(n, src, std::span(X).subspan(N * r, N));
    }
    std::vector<RowOutcome> out(static_cast<std::size_t>(rows));
    if (block) {
        std::vector<int> idx(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r)
            idx[static_cast<std::size_t>(r)] = r;
        BlockOptions bo;
        bo.block_rows = rows;
        bo.group_rows = rows;
        bo.pool_noise = std::getenv("BENCH_LEARN_POOL") != nullptr;
        solve_rows_block(F, idx, pb.y, s, ro, bo, seed, X, out);
    } else {
        for (int r = 0; r < rows; ++r) {
            RandomSource rng;
            solve_row(F, std::span(pb.y).subspan(Pm * r, Pm), s, ro, r, seed, SweepSink{}, rng,
                      std::span(X).subspan(N * r, N), out[static_cast<std::size_t>(r)]);
        }
    }
    std::vector<Run> runs(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        const RowOutcome& o = out[static_cast<std::size_t>(r)];
        Run& u = runs[static_cast<std::size_t>(r)];
        u.error = score_row(std::span(sim.truth).subspan(N * r, N), std::span(X).subspan(N * r, N)).error;
        u.iterations = o.sweeps_total;
        u.learned = o.learned;
        const auto y = std::span(pb.y).subspan(Pm * r, Pm);
        double yy = 0;
        for (const double v : y)
            yy += v * v;
        const double delta = std::isnan(o.learned[0]) ? s.delta : o.learned[0];
        const double tol =
            std::max(ro.residual_tol, noise_residual_factor * std::sqrt(static_cast<double>(Pm) * delta / yy));
        u.accepted = o.status != SolveStatus::fail && o.sweeps < s.t_max && o.residual <= tol;
    }
    return runs;
}

struct Tally {
    int runs = 0, match = 0, accepted = 0, wrong = 0;
    std::vector<double> iterations;
};

}  // namespace
}  // namespace velmora

int main(int argc, char** argv)
{
    using namespace velmora;
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_learn block|sequential all|none|MASK [N [PROBLEMS [SEED "
                             "[RATIOS [RHOS [NOISES]]]]]]\n");
        return 2;
    }
    const bool block = std::string(argv[1]) == "block";
    const std::string learn_arg = argv[2];
    unsigned mask = 0;
    if (learn_arg != "none") {
        const std::string err = parse_learn(learn_arg, mask);
        if (!err.empty()) {
            std::fprintf(stderr, "bench_learn: %s\n", err.c_str());
            return 2;
        }
    }
    const int n = argc > 3 ? std::atoi(argv[3]) : 256;
    const int problems = argc > 4 ? std::atoi(argv[4]) : 10;
    const auto seed = static_cast<std::uint32_t>(argc > 5 ? std::atol(argv[5]) : 1);
    const auto ratios = numbers(argc > 6 ? argv[6] : "4,6");
    const auto rhos = numbers(argc > 7 ? argv[7] : "1,0.5");
    const auto noises = numbers(argc > 8 ? argv[8] : "40,20");

    RowOptions ro;
    ro.normalize = true;
    ro.tries = 4;
    ro.accelerate = true;
    const double density = default_density;
    // Per noise level: the reference and the wrong starts, with and without learning.
    std::map<std::string, Tally> tally;
    std::vector<std::string> cell_lines;
    std::printf("engine\tlearn\tnoise_db\tm_over_n\trho\tstart\tproblem\terror\terror_true\tmatch\t"
                "accepted\titerations\tdelta_ratio\trho_learned\txv_ratio\n");
    for (const double db : noises)
        for (const double ratio : ratios)
            for (const double rho : rhos) {
                SimRequest req;
                req.layout = Layout::calibration;
                req.m = problems;
                req.n = n;
                req.p = static_cast<int>(std::lround(ratio * n));
                req.density = density;
                req.rho = rho;
                req.xv = 1.0 / rho;
                req.delta = std::pow(10.0, -db / 10) * density * n;
                req.seed = seed + static_cast<std::uint64_t>(1000 * ratio + 10 * rho + db);
                const Simulation sim = simulate(req);
                const SolverSettings truth = sim.pb.s;
                std::vector<Run> ref;
                std::vector<double> d_ratio, rho_l, xv_ratio, it_ref, it_learn;
                for (const Start& st : starts) {
                    SolverSettings s = truth;
                    s.delta *= st.delta_f;
                    s.p_prms[2] *= st.xv_f;
                    if (st.flip_rho) {
                        s.p_prms[0] = rho == 1 ? 0.5 : 1.0;
                        // The simulator's convention: E|x|^2 = rho xv holds the energy.
                        s.p_prms[2] *= rho / s.p_prms[0];
                    }
                    const bool is_ref = &st == &starts[0];
                    // The reference without learning; a wrong start without
                    // (for contrast, unless BENCH_LEARN_NO_CONTRAST) and with it.
                    std::vector<unsigned> masks{0u};
                    if (!is_ref && mask != 0) {
                        if (std::getenv("BENCH_LEARN_NO_CONTRAST"))
                            masks.clear();
                        masks.push_back(mask);
                    }
                    for (const unsigned lm : masks) {
                        RowOptions r2 = ro;
                        r2.learn = lm;
                        const std::vector<Run> runs = solve_cell(sim, s, r2, block, seed);
                        if (is_ref)
                            ref = runs;
                        const std::string key = std::to_string(static_cast<int>(db)) + " dB\t" +
                                                (lm ? learn_arg : "none") + "\t" +
                                                (is_ref ? "true values" : "wrong");
                        Tally& t = tally[key];
                        for (std::size_t k = 0; k < runs.size(); ++k) {
                            const Run& u = runs[k];
                            const bool match = u.error < 1e-2 || u.error <= 1.25 * ref[k].error;
                            ++t.runs;
                            t.match += match;
                            t.accepted += u.accepted;
                            t.wrong += u.accepted && !match;
                            t.iterations.push_back(u.iterations);
                            if (is_ref)
                                it_ref.push_back(u.iterations);
                            if (lm != 0 && !is_ref) {
                                it_learn.push_back(u.iterations);
                                d_ratio.push_back(u.learned[0] / truth.delta);
                                rho_l.push_back(u.learned[1]);
                                xv_ratio.push_back(u.learned[2] / truth.p_prms[2]);
                            }
                            std::printf("%s\t%s\t%g\t%g\t%g\t%s\t%zu\t%.4g\t%.4g\t%d\t%d\t%d\t%.4g\t%.4g\t%.4g\n",
                                        block ? "block" : "sequential", lm ? learn_arg.c_str() : "none",
                                        db, ratio, rho, st.name, k, u.error, ref[k].error, match,
                                        u.accepted, u.iterations, u.learned[0] / truth.delta,
                                        u.learned[1], u.learned[2] / truth.p_prms[2]);
                        }
                        std::fflush(stdout);
                    }
                }
                char line[512];
                std::snprintf(line, sizeof line,
                              "| %g dB | %g | %g | %.3g | %.3g | %.3g | %.0f | %.0f |", db, ratio, rho,
                              median(d_ratio), median(rho_l), median(xv_ratio), median(it_ref),
                              median(it_learn));
                cell_lines.push_back(line);
            }
    std::printf("\n%s, n %d, %d problems a cell, seed %u\n\n", block ? "block" : "sequential", n,
                problems, seed);
    std::printf("| noise | learning | start | match | accepted | of them wrong | median iterations |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const auto& [key, t] : tally) {
        std::string k = key;
        std::replace(k.begin(), k.end(), '\t', '|');
        std::string cols;
        for (char c : k)
            cols += c == '|' ? std::string(" | ") : std::string(1, c);
        std::printf("| %s | %d/%d | %d | %d | %.0f |\n", cols.c_str(), t.match, t.runs, t.accepted,
                    t.wrong, median(t.iterations));
    }
    if (mask != 0) {
        std::printf("\nper cell, learning from the wrong starts (medians): learned delta / true, "
                    "rho learned, xv / true, iterations of the true-values run and of learning\n\n"
                    "| noise | m/n | rho | delta | rho | xv | iterations (true) | iterations (learn) |\n"
                    "|---|---|---|---|---|---|---|---|\n");
        for (const auto& l : cell_lines)
            std::printf("%s\n", l.c_str());
    }
    return 0;
}
