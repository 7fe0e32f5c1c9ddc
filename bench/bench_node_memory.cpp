// Resident memory of a calibration's ranks on one node with the block engine's
// dense pattern held once per rank (private), once per node (node: an MPI-3
// shared window), or once per node with the sparse pattern too (shared: each
// rank then frees its own compressed columns).
//
//   mpirun -np 4 bench_node_memory private|node|shared [N P K T_MAX]
//
// Every rank holds what a calibration's worker holds: the sparse pattern
// (simulator's, density 1/2), its K rows' magnitudes and unknowns, the dense
// pattern, and the block engine's K slots while it runs T_MAX iterations on its
// rows (defaults 4096, 16384, 16, 3). Each rank reads /proc/self/status and
// /proc/self/smaps_rollup after MPI_Init, with its problem, with the dense
// pattern, and at its largest VmRSS during the solve; rank 0 prints the sums.
// The job's total counts shared pages once: every rank's private anonymous
// pages plus every shared-memory page once (the sum of the ranks' Pss_Shmem),
// leaving out program and library code, which other processes share too.

#include "node_pattern.hpp"
#include "file_bridge.hpp"
#include "simulate.hpp"
#include "solve_rows_block.hpp"

#include <malloc.h>
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The fields read, in kB as the kernel gives them.
const std::vector<std::string> fields = {"VmRSS", "RssAnon", "RssFile", "RssShmem", "Pss", "Pss_Shmem"};

std::vector<double> memory_now()
{
    std::map<std::string, double> kb;
    for (const char* file : {"/proc/self/status", "/proc/self/smaps_rollup"}) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            char key[64];
            double v = 0;
            if (std::sscanf(line.c_str(), "%63[^:]: %lf", key, &v) == 2)
                kb[key] = v;
        }
    }
    std::vector<double> v;
    for (const auto& f : fields)
        v.push_back(kb[f]);
    return v;
}

constexpr double mib = 1024.0 * 1024.0;

}  // namespace
}  // namespace velmora

int main(int argc, char** argv)
{
    using namespace velmora;
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "private" && mode != "node" && mode != "shared") {
        if (rank == 0)
            std::fprintf(stderr, "usage: bench_node_memory private|node|shared [N P K T_MAX]\n");
        MPI_Finalize();
        return 2;
    }
    const bool node = mode != "private";
    const int n = argc > 2 ? std::atoi(argv[2]) : 4096, p = argc > 3 ? std::atoi(argv[3]) : 16384;
    const int K = argc > 4 ? std::atoi(argv[4]) : 16, t_max = argc > 5 ? std::atoi(argv[5]) : 3;
    std::vector<std::vector<double>> at;  // one entry a point: the fields
    at.push_back(memory_now());

    // The simulation is dropped once the rank has taken what a worker keeps.
    std::vector<int> jc, ir;
    std::vector<double> Y;
    SolverSettings s;
    long nnz = 0;
    {
        SimRequest req;
        req.layout = Layout::calibration;
        req.m = K * size;
        req.n = n;
        req.p = p;
        req.rho = 1;
        req.xv = 1;
        req.delta = default_relative_delta * req.density * n;
        req.seed = 5;
        Simulation sim = simulate(req);
        jc = std::move(sim.pb.jc);
        ir = std::move(sim.pb.ir);
        nnz = static_cast<long>(ir.size());
        const auto first = sim.pb.y.begin() + static_cast<std::ptrdiff_t>(rank) * K * p;
        Y.assign(first, first + static_cast<std::ptrdiff_t>(K) * p);
        s = sim.pb.s;
    }
    malloc_trim(0);
    PatternView F{n, p, jc, ir};
    std::vector<std::complex<double>> X(static_cast<std::size_t>(K) * n, {1e-2, -1e-2});
    std::vector<int> rows(static_cast<std::size_t>(K));
    for (int k = 0; k < K; ++k)
        rows[static_cast<std::size_t>(k)] = rank * K + k;
    at.push_back(memory_now());

    std::shared_ptr<const PatternView> S;
    if (mode == "shared") {
        S = node_sparse_pattern(MPI_COMM_WORLD, F);
        F = *S;
        std::vector<int>().swap(jc);
        std::vector<int>().swap(ir);
        malloc_trim(0);
    }
    NodeShare sh;
    std::shared_ptr<const DensePattern> P =
        node ? node_dense_pattern(MPI_COMM_WORLD, F, &sh) : std::make_shared<const DensePattern>(dense_pattern(F));
    at.push_back(memory_now());

    s.t_max = t_max;
    RowOptions ro;
    ro.normalize = true;
    ro.tries = 1;
    BlockOptions b;
    b.block_rows = K;
    b.group_rows = K;  // the rank's rows are one group: every slot busy
    std::vector<double> peak = at.back();
    const BlockProgress sample = [&peak](int, int, int, double, double) {
        std::vector<double> v = memory_now();
        if (v[0] > peak[0])
            peak = std::move(v);
    };
    std::vector<RowOutcome> out(rows.size());
    solve_rows_block(*P, F, rows, Y, s, ro, b, 7, X, out, sample);
    at.push_back(peak);

    const int points = static_cast<int>(at.size()), nf = static_cast<int>(fields.size());
    std::vector<double> mine, all(static_cast<std::size_t>(points * nf * size));
    for (const auto& v : at)
        mine.insert(mine.end(), v.begin(), v.end());
    MPI_Gather(mine.data(), points * nf, MPI_DOUBLE, all.data(), points * nf, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    int shared_ranks = 0;
    const int is_shared = sh.shared;
    MPI_Reduce(&is_shared, &shared_ranks, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
    if (rank == 0) {
        const char* names[] = {"start", "problem", "pattern", "solve"};
        std::printf("%s: %d ranks (%d sharing a window), n = %d, p = %d, K = %d, %d iterations\n",
                    mode.c_str(), size, shared_ranks, n, p, K, t_max);
        std::printf("%-8s", "MiB");
        for (const auto& f : fields)
            std::printf(" %10s", ("sum " + f).c_str());
        std::printf(" %10s\n", "total");
        std::vector<double> total(static_cast<std::size_t>(points));
        for (int q = 0; q < points; ++q) {
            std::printf("%-8s", names[q]);
            std::vector<double> sum(static_cast<std::size_t>(nf));
            for (int r = 0; r < size; ++r)
                for (int f = 0; f < nf; ++f)
                    sum[static_cast<std::size_t>(f)] +=
                        all[static_cast<std::size_t>((r * points + q) * nf + f)] / 1024;
            for (const double v : sum)
                std::printf(" %10.1f", v);
            // Private anonymous pages of every rank, shared memory once.
            total[static_cast<std::size_t>(q)] = sum[1] + sum[5];
            std::printf(" %10.1f\n", total[static_cast<std::size_t>(q)]);
        }
        // What the engine allocates for K slots: the products' four 2K-row
        // buffers 4K (n + m) doubles; a slot's y (m), accepted and candidate
        // states (x, xb, z, g complex, c, dg: 5 (n + m) doubles each) and best
        // x (2n): K (16 n + 15 m) doubles, with 2n + 3m of work space.
        const double N = n, M = p;
        const double engine = (K * (16 * N + 15 * M) + 2 * N + 3 * M) * 8 / mib;
        const double sparse = 4.0 * (N + 1 + static_cast<double>(nnz)) / mib;
        const double own_rows = K * (M + 2 * N) * 8 / mib;
        const double pattern = dense_pattern_bytes(N, M) / mib;
        const double start = total[0] / size;
        std::printf("one pattern %.1f MiB; a rank's block engine %.1f, sparse pattern %.1f, rows %.1f, "
                    "MPI process at start %.1f MiB\n",
                    pattern, engine, sparse, own_rows, start);
        const double solve = total[3];
        const auto ratio = [&](const char* what, double state) {
            std::printf("total at solve / (pattern + %d x %s) = %.1f / %.1f = %.3f\n", size, what, solve,
                        pattern + size * state, solve / (pattern + size * state));
        };
        ratio("engine", engine);
        ratio("(engine + sparse pattern + rows)", engine + sparse + own_rows);
        ratio("(engine + sparse pattern + rows + process at start)", engine + sparse + own_rows + start);
    }
    P.reset();
    S.reset();
    MPI_Finalize();
    return 0;
}
