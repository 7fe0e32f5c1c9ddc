#pragma once
// Small synthetic phase-retrieval problems with a known answer, for the solver tests.

#include <complex>
#include <cstring>
#include <cmath>
#include <random>
#include <vector>

#include "pattern_view.hpp"
#include "random.hpp"

struct Synthetic {
    int m = 0, n = 0;
    std::vector<int> jc, ir;
    std::vector<double> y;
    std::vector<std::complex<double>> x;  // the truth
};

inline PatternView pattern_of(const Synthetic& p) { return PatternView{p.n, p.m, p.jc, p.ir}; }

// Pattern entries are 1 with probability density; x ~ CN(0, energy) so that
// E|x|^2 = energy; y = |F x + w| with w ~ CN(0, delta).
inline Synthetic make_synthetic(int m, int n, double density, double energy, double delta,
                                unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::bernoulli_distribution one(density);
    std::normal_distribution<double> normal(0.0, 1.0);
    Synthetic s;
    s.m = m;
    s.n = n;
    s.x.resize(n);
    for (auto& xi : s.x)
        xi = std::sqrt(energy / 2) * std::complex<double>(normal(gen), normal(gen));
    std::vector<std::complex<double>> z(m);
    s.jc.push_back(0);
    for (int i = 0; i < n; ++i) {
        for (int mu = 0; mu < m; ++mu)
            if (one(gen)) {
                s.ir.push_back(mu);
                z[mu] += s.x[i];
            }
        s.jc.push_back(static_cast<int>(s.ir.size()));
    }
    for (int mu = 0; mu < m; ++mu) {
        const std::complex<double> w = std::sqrt(delta / 2) * std::complex<double>(normal(gen), normal(gen));
        s.y.push_back(std::abs(z[mu] + w));
    }
    return s;
}

// p with column i listing its first row a second time, right after the first.
inline Synthetic with_row_twice(Synthetic p, int i)
{
    p.ir.insert(p.ir.begin() + p.jc[i], p.ir[p.jc[i]]);
    for (int k = i + 1; k <= p.n; ++k)
        ++p.jc[k];
    return p;
}

// p with column i emptied.
inline Synthetic without_column(Synthetic p, int i)
{
    const int gone = p.jc[i + 1] - p.jc[i];
    p.ir.erase(p.ir.begin() + p.jc[i], p.ir.begin() + p.jc[i + 1]);
    for (int k = i + 1; k <= p.n; ++k)
        p.jc[k] -= gone;
    return p;
}

// min over a global phase of ||x - e^{i theta} xh|| / ||x||, also against conj(xh).
inline double phase_error(const std::vector<std::complex<double>>& x,
                          const std::vector<std::complex<double>>& xh)
{
    double best = INFINITY, nx = 0;
    for (const auto& v : x)
        nx += std::norm(v);
    for (int conj = 0; conj < 2; ++conj) {
        std::complex<double> ip = 0;
        double nh = 0;
        for (std::size_t k = 0; k < x.size(); ++k) {
            const std::complex<double> h = conj ? std::conj(xh[k]) : xh[k];
            ip += std::conj(h) * x[k];
            nh += std::norm(h);
        }
        // ||x - e^{it} h||^2 = |x|^2 + |h|^2 - 2 |<h, x>| at the best t.
        best = std::min(best, std::sqrt(std::max(0.0, nx + nh - 2 * std::abs(ip)) / nx));
    }
    return best;
}

// A starting estimate drawn like the programs' but from a private source, so
// that it is the same on every call (the process-wide normal pairs carry over
// between calls). Also freezes the solver's clock at seed.
inline std::vector<std::complex<double>> fixed_start(int n, std::uint32_t seed)
{
    freeze_clock(seed);
    RandomSource src;
    src.state = seed;
    std::vector<std::complex<double>> x(n);
    draw_start(n, src, x);
    return x;
}

// Equal to the last bit (NaNs and signed zeros included), not merely equal.
inline bool same_bits(const std::vector<std::complex<double>>& a,
                      const std::vector<std::complex<double>>& b)
{
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(std::complex<double>)) == 0;
}
