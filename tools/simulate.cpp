/*
 * Draws a pattern, a signal and noise, and computes the magnitudes they give, returned together
 * with the signal as the known answer. The pattern is stored by column in jc and ir, the signal
 * fills truth row after row, and each row is then multiplied by the pattern, so the magnitudes
 * must come last. Each of the three parts has its own sampler, so extra draws in one do not shift
 * another.
 */
#include "simulate.hpp"

#include "sampling.hpp"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

constexpr std::uint32_t pattern_stream = 1, signal_stream = 2, noise_stream = 3;

void require(bool ok, const std::string& what)
{
    if (!ok)
        throw std::invalid_argument(what);
}

// NaN fails both comparisons and is refused.
bool probability(double x) { return x >= 0 && x <= 1; }

void check(const SimRequest& s)
{
    require(s.m >= 0 && s.n >= 0 && s.p >= 0, "m, n and p must not be negative");
    require(probability(s.density), "density must lie in [0, 1]");
    require(probability(s.rho), "rho must lie in [0, 1]");
    require(std::isfinite(s.xm), "xm must be finite");
    require(std::isfinite(s.xv) && s.xv >= 0, "xv must be finite and not negative");
    require(std::isfinite(s.delta) && s.delta >= 0, "delta must be finite and not negative");
}

}  // namespace

Simulation simulate(const SimRequest& req)
{
    check(req);
    const bool calib = req.layout == Layout::calibration;
    Simulation sim;
    Problem& pb = sim.pb;
    pb.m = req.m;
    pb.n = req.n;
    pb.p = calib ? req.p : 0;
    pb.s = req.solver;
    pb.s.delta = req.delta;
    pb.s.p_prms = {req.rho, req.xm, req.xv};

    const int rows = calib ? req.p : req.m;
    const std::size_t n = static_cast<std::size_t>(req.n);

    Sampler pat;
    seed_sampler(pat, req.seed, pattern_stream);
    pb.jc.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (int r = 0; r < rows; ++r)
            if (bernoulli(pat, req.density)) {
                // Checked before the push, so ir.size() always fits the casts to int below.
                require(pb.ir.size() < static_cast<std::size_t>(INT_MAX),
                        "the pattern has more ones than an int can count; lower n, m, p or density");
                pb.ir.push_back(r);
            }
        // With ones in rows 0 and 2 of column 0 and none in column 1, jc is 0, 2, 2 and ir is 0,
        // 2.
        pb.jc[i + 1] = static_cast<int>(pb.ir.size());
    }
    pb.nnz = static_cast<int>(pb.ir.size());

    const std::size_t problems = calib ? static_cast<std::size_t>(req.m) : 1;
    Sampler sig;
    seed_sampler(sig, req.seed, signal_stream);
    sim.truth.resize(problems * n);
    for (auto& x : sim.truth)
        x = bernoulli(sig, req.rho) ? req.xm + circular_normal(sig, req.xv)
                                     : std::complex<double>{0, 0};

    Sampler noise;
    seed_sampler(noise, req.seed, noise_stream);
    const std::size_t nrows = static_cast<std::size_t>(rows);
    pb.y.resize(problems * nrows);
    std::vector<std::complex<double>> z(nrows);
    for (std::size_t k = 0; k < problems; ++k) {
        const std::complex<double>* x = sim.truth.data() + k * n;
        // z is shared by the problems, so the sums of the previous one are cleared first.
        std::fill(z.begin(), z.end(), std::complex<double>{0, 0});
        for (std::size_t i = 0; i < n; ++i)
            for (int idx = pb.jc[i]; idx < pb.jc[i + 1]; ++idx)
                z[static_cast<std::size_t>(pb.ir[static_cast<std::size_t>(idx)])] += x[i];
        double* y = pb.y.data() + k * nrows;
        // Noise joins the complex sum before the modulus is taken. Two normals are drawn even when
        // delta is 0, so a new delta only rescales the same noise.
        for (std::size_t mu = 0; mu < nrows; ++mu)
            y[mu] = std::abs(z[mu] + circular_normal(noise, req.delta));
    }
    return sim;
}

}  // namespace velmora
