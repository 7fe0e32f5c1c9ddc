// Solves a small problem whose answer it knows through the installed API, and
// exits 0 only when the answer is found.

#include <velmora/velmora_package.hpp>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

// A user's own names beside Velmora's: the library's types live in namespace
// velmora and must not collide with these.
struct Settings {
    int verbosity = 0;
};
struct Problem {
    const char* name = "consumer";
};

namespace {

using cplx = std::complex<double>;

// min over a global phase and conjugation of ||x - e^{i theta} f(xh)|| / ||x||:
// what magnitudes through a real pattern leave undetermined.
double aligned_error(const std::vector<cplx>& x, const std::vector<cplx>& xh)
{
    double best = INFINITY, xn2 = 0;
    for (const cplx& v : x)
        xn2 += std::norm(v);
    for (const bool conj : {false, true}) {
        cplx s{0, 0};
        for (std::size_t i = 0; i < x.size(); ++i)
            s += x[i] * std::conj(conj ? std::conj(xh[i]) : xh[i]);
        const cplx u = std::abs(s) > 0 ? s / std::abs(s) : cplx{1, 0};
        double d2 = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            d2 += std::norm(x[i] - u * (conj ? std::conj(xh[i]) : xh[i]));
        best = std::fmin(best, std::sqrt(d2 / xn2));
    }
    return best;
}

}  // namespace

int main()
{
    const Settings mine;
    const Problem named;
    constexpr int n = 32, m = 128;
    constexpr std::uint32_t seed = 5;

    // A 0/1 pattern of density 1/2 and a half-sparse signal with E|x|^2 = 2/n,
    // the scale the solver starts from.
    velmora::RandomSource src;
    src.state = seed;
    std::vector<int> jc{0}, ir;
    std::vector<cplx> x(n);
    for (int i = 0; i < n; ++i) {
        for (int mu = 0; mu < m; ++mu)
            if (velmora::rand_u15(src) % 2 == 1)
                ir.push_back(mu);
        jc.push_back(static_cast<int>(ir.size()));
        if (velmora::rand_u15(src) % 2 == 1)
            x[i] = cplx{velmora::gaussrand(src), velmora::gaussrand(src)} * std::sqrt(2.0 / n);
    }
    std::vector<cplx> z(m);
    for (int i = 0; i < n; ++i)
        for (int idx = jc[i]; idx < jc[i + 1]; ++idx)
            z[ir[idx]] += x[i];
    std::vector<double> y(m);
    for (int mu = 0; mu < m; ++mu)
        y[mu] = velmora::modulus(z[mu]);

    velmora::SolverSettings s;
    s.delta = 1e-10;
    s.p_prms = {0.5, 0, 4.0 / n};
    s.t_max = 3000;
    s.eps = 1e-8;
    s.damp = 0.97;
    s.vnf = 1e-10;

    // The start and the visiting orders from a source of the caller's own, as a
    // program run with --seed 5 draws them.
    velmora::RandomSource rng;
    rng.state = seed;
    std::vector<cplx> xh(n);
    velmora::draw_start(n, rng, xh);
    int sweeps_seen = 0;
    velmora::SweepSink sink;
    sink.sweep = [&sweeps_seen](int, double) { ++sweeps_seen; };
    velmora::RowOutcome out;
    velmora::solve_row(velmora::PatternView{n, m, jc, ir}, y, s, velmora::RowOptions{false, 4, 1e-2}, 0, seed,
                       sink, rng, xh, out);

    const double err = aligned_error(x, xh);
    const velmora::RowRecord rec = velmora::row_record(out);
    std::printf("status %s, tries %d, sweeps %d, residual %.3e, error %.3e\n", velmora::status_name(rec.status),
                rec.tries, rec.sweeps, rec.residual, err);
    if (mine.verbosity > 0)
        std::printf("%s\n", named.name);
    return rec.status == velmora::RowStatus::converged && rec.residual < 1e-2 && err < 1e-2 &&
                   sweeps_seen == out.sweeps_total
               ? 0
               : 1;
}
