/*
 * Builds the problems that solver tests run on, by filling a SimRequest and passing it to
 * simulate. Other helpers derive variants with an altered column pattern, write a problem to a
 * string, or supply repeatable starting vectors and a bitwise comparison.
 */
#include "test_problem.hpp"

#include "problem_writer.hpp"
#include "random.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace velmora {

namespace {

// xv that gives E|x|^2 = energy with a fraction rho non-zero. With rho = 0
// every unknown is 0 and xv only has to be a valid prior variance.
double xv_for(double energy, double rho) { return rho > 0 ? energy / rho : energy; }

}  // namespace

SimRequest sim_request(Layout layout, int m, int n, int p, double density, double rho, double xv,
                       double delta, std::uint64_t seed)
{
    SimRequest req;
    req.layout = layout;
    req.m = m;
    req.n = n;
    req.p = p;
    req.density = density;
    req.rho = rho;
    req.xv = xv;
    req.delta = delta;
    req.seed = seed;
    return req;
}

Simulation simulate_recovery(int m, int n, double energy, double delta, std::uint64_t seed,
                             double rho, double density)
{
    return simulate(
        sim_request(Layout::recovery, m, n, 0, density, rho, xv_for(energy, rho), delta, seed));
}

Simulation simulate_calibration(int rows, int n, int p, double energy, double delta,
                                std::uint64_t seed, double rho)
{
    return simulate(sim_request(Layout::calibration, rows, n, p, default_density, rho,
                                xv_for(energy, rho), delta, seed));
}

// Repeats the first row index of column i, which must not be empty, and shifts the later column
// starts. With jc {0,2,4}, ir {0,1,0,1} and i = 0, the result is jc {0,3,5}, ir {0,0,1,0,1}.
Problem with_row_twice(Problem pb, int i)
{
    pb.ir.insert(pb.ir.begin() + pb.jc[i], pb.ir[pb.jc[i]]);
    for (int k = i + 1; k <= pb.n; ++k)
        ++pb.jc[k];
    ++pb.nnz;
    return pb;
}

// Empties column i but keeps n, so the unknown remains with no entry in the pattern. The erase
// needs the old column starts, so they are shifted only afterwards.
Problem without_column(Problem pb, int i)
{
    const int gone = pb.jc[i + 1] - pb.jc[i];
    pb.ir.erase(pb.ir.begin() + pb.jc[i], pb.ir.begin() + pb.jc[i + 1]);
    for (int k = i + 1; k <= pb.n; ++k)
        pb.jc[k] -= gone;
    pb.nnz -= gone;
    return pb;
}

std::string problem_text(Layout layout, const Problem& pb)
{
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* fp = open_memstream(&buf, &size);
    if (!fp)
        throw std::runtime_error("open_memstream failed");
    const bool ok = write_problem(fp, layout, pb);
    // buf and size are only dependable once the stream is flushed or closed, so this precedes the
    // copy. The buffer is then ours to free, which happens before a failed write throws.
    std::fclose(fp);
    std::string text(buf, size);
    std::free(buf);
    if (!ok)
        throw std::runtime_error("writing a problem into memory failed");
    return text;
}

std::vector<std::complex<double>> fixed_start(int n, std::uint32_t seed)
{
    freeze_clock(seed);
    RandomSource src;
    src.state = seed;
    std::vector<std::complex<double>> x(static_cast<std::size_t>(n));
    draw_start(n, src, x);
    return x;
}

// Compares representations, not values: 0 and -0 differ, while NaNs with identical bits match.
// Empty spans skip memcmp, as their data pointers may be null.
bool same_bits(std::span<const std::complex<double>> a, std::span<const std::complex<double>> b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

}  // namespace velmora
