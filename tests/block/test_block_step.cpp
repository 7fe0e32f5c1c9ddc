// One block iteration through the GEMMs against the same GAMP equations
// evaluated directly, with F0 = F - mu 1 1^T formed explicitly.

#include "block_products.hpp"
#include "block_step.hpp"
#include "cgamp_mean_removed.hpp"
#include "cgb.hpp"
#include "cpr.hpp"
#include "dense_pattern.hpp"
#include "file_bridge.hpp"
#include "test_problem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace velmora {
namespace {

using velmora::cplx;
using velmora::RowGamp;

constexpr int n = 7, p = 23, K = 3;
constexpr double delta = 1e-3, vnf = 1e-10;
constexpr std::array<double, 3> prms{0.6, 0.1, 0.9};

// K independent states over one shared pattern, with F0 written out entry by entry so that the
// direct step never relies on the products under test.
struct Fixture {
    Problem pb;
    velmora::DensePattern P;
    std::vector<std::vector<double>> F0;  // p x n, explicit
    std::vector<RowGamp> A;               // K states with a history
    std::vector<std::vector<double>> y;
};

Fixture make_fixture()
{
    Fixture f;
    f.pb = simulate_calibration(K, n, p, 1.0, delta, 5, 0.6).pb;
    f.P = velmora::dense_pattern(pattern_view(f.pb, Layout::calibration));
    // Every entry starts at -mu_f and gains 1 where the pattern has an entry, so F0 holds 1 - mu_f
    // there and -mu_f elsewhere.
    f.F0.assign(p, std::vector<double>(n, -f.P.mu_f));
    for (int i = 0; i < n; ++i)
        for (int idx = f.pb.jc[i]; idx < f.pb.jc[i + 1]; ++idx)
            f.F0[static_cast<std::size_t>(f.pb.ir[idx])][i] += 1;
    std::mt19937_64 gen(9);
    std::normal_distribution<double> N(0, 1);
    std::uniform_real_distribution<double> U(0.1, 1);
    const auto z = [&] { return cplx{N(gen), N(gen)}; };
    for (int k = 0; k < K; ++k) {
        RowGamp a;
        for (int i = 0; i < n; ++i) {
            a.x.push_back(0.5 * z());
            a.xb.push_back(0.5 * z());
            a.c.push_back(0.3 * U(gen));
        }
        for (int mu = 0; mu < p; ++mu) {
            cplx s{0, 0};
            for (int i = 0; i < n; ++i)
                s += (f.F0[mu][i] + f.P.mu_f) * a.x[i];
            // z must equal F x for this x: direct_step recomputes the projection from x, so an
            // unrelated z would make the two steps start from different states. Adding mu_f back
            // to F0 gives F.
            a.z.push_back(s);
            a.g.push_back(0.2 * z());
            // A few -dg < 0, whose precision is not counted.
            a.dg.push_back(mu % 5 == 0 ? 2 * U(gen) : -U(gen));
        }
        // Drawn independently of the sum of x, so the tie residual lam * (sx - s) is not zero and
        // its terms are really exercised.
        a.s = z();
        a.sb = z();
        a.gt = 0.1 * z();
        a.cs = U(gen);
        // Negative, as the blended dgt must stay for the tie to add positive precision in
        // direct_step.
        a.dgt = -U(gen);
        a.v = U(gen);
        a.vt = 2 * U(gen);
        f.A.push_back(a);
        f.y.emplace_back(f.pb.y.begin() + p * k, f.pb.y.begin() + p * (k + 1));
    }
    return f;
}

// b weighs the new value and 1 - b the old: blend(0.6, 2, 1) = 1.2 + 0.4 = 1.6, and b = 1 drops
// the history.
double blend(double b, double x, double old) { return b * x + (1 - b) * old; }
cplx blend(double b, cplx x, cplx old) { return b * x + (1 - b) * old; }

// The step written from the equations, term by term, on the explicit F0.
void direct_step(const Fixture& f, const RowGamp& A, const std::vector<double>& y, double b,
                 RowGamp& C)
{
    const double mu_f = f.P.mu_f, lam = mean_tie;
    double sc = 0;
    cplx sx{0, 0};
    for (int i = 0; i < n; ++i) {
        sc += A.c[i];
        sx += A.x[i];
    }
    double f0sq = 0;  // the mean of F0's squares is mu (1 - mu)
    for (int mu = 0; mu < p; ++mu)
        for (int i = 0; i < n; ++i)
            f0sq += f.F0[mu][i] * f.F0[mu][i];
    // A fraction mu_f of the entries is 1 - mu_f and the rest -mu_f. For mu_f = 0.6 the mean
    // square is 0.6 * 0.16 + 0.4 * 0.36 = 0.24 = 0.6 * 0.4. This lets one scalar variance stand
    // for all measurements below.
    EXPECT_NEAR(f0sq / (n * p), mu_f * (1 - mu_f), 1e-12);
    // The copy sizes the vectors; everything below still reads the old values from A, so updates
    // cannot leak into each other.
    C = A;
    C.v = blend(b, mu_f * (1 - mu_f) * sc + mu_f * mu_f * A.cs, A.v);
    C.vt = blend(b, lam * lam * (sc + A.cs), A.vt);
    for (int mu = 0; mu < p; ++mu) {
        // The Onsager term pairs the new, already blended variance with the old g.
        cplx o = mu_f * A.s - C.v * A.g[mu];
        for (int i = 0; i < n; ++i)
            o += f.F0[mu][i] * A.x[i];
        cplx g;
        double dg;
        channel(y[mu], o, C.v, delta, vnf, g, dg);
        C.g[mu] = blend(b, g, A.g[mu]);
        C.dg[mu] = blend(b, dg, A.dg[mu]);
    }
    // The tie acts as one more measurement, of value 0 and noise delta, on lam * (sum of x - s);
    // it keeps s close to the sum that it replaces.
    const cplx ot = lam * (sx - A.s) - C.vt * A.gt;
    C.gt = blend(b, -ot / (C.vt + delta), A.gt);
    C.dgt = blend(b, -1 / (C.vt + delta), A.dgt);
    // Both precisions start from the tie's share, which is positive because dgt is negative.
    double prec = -lam * lam * C.dgt, prec_s = -lam * lam * C.dgt;
    // The sign is minus because s enters the tie as -lam * s, while each x enters it as +lam * x.
    cplx gs = -lam * C.gt;
    for (int mu = 0; mu < p; ++mu) {
        // A measurement with -dg < 0 adds no precision.
        const double t = std::max(-C.dg[mu], 0.0);
        prec += mu_f * (1 - mu_f) * t;
        prec_s += mu_f * mu_f * t;
        gs += mu_f * C.g[mu];
    }
    for (int i = 0; i < n; ++i) {
        // The prior is centred on the blended xb, not on x itself, so xb has to be updated first.
        C.xb[i] = blend(b, A.x[i], A.xb[i]);
        cplx back = lam * C.gt;
        for (int mu = 0; mu < p; ++mu)
            back += f.F0[mu][i] * C.g[mu];
        prior(C.xb[i] + (1 / prec) * back, 1 / prec, prms, vnf, C.x[i], C.c[i]);
    }
    // s has no prior, so its estimate is the Gaussian mean itself and its variance the inverse
    // precision.
    C.sb = blend(b, A.s, A.sb);
    C.s = C.sb + (1 / prec_s) * gs;
    C.cs = 1 / prec_s;
}

// Slot q of a 2K-row stack: real parts in row q, imaginary ones in row K + q.
void put(const std::vector<cplx>& v, int q, std::size_t len, std::vector<double>& B)
{
    // With K = 3, slot 1 puts its real parts in row 1 and its imaginary parts in row 4, so a real
    // matrix product handles both.
    for (std::size_t i = 0; i < len; ++i) {
        B[q * len + i] = v[i].real();
        B[(K + q) * len + i] = v[i].imag();
    }
}

// Inverse of put for the same slot and row length.
std::vector<cplx> get(const std::vector<double>& B, int q, std::size_t len)
{
    std::vector<cplx> v(len);
    for (std::size_t i = 0; i < len; ++i)
        v[i] = {B[q * len + i], B[(K + q) * len + i]};
    return v;
}

void expect_close(cplx a, cplx b, const char* what, int i)
{
    // The 1 + |b| scale makes the bound absolute near zero and relative for large values; both
    // parts use the modulus, so a tiny part beside a large one is not held to its own size.
    EXPECT_NEAR(a.real(), b.real(), 1e-12 * (1 + std::abs(b))) << what << " " << i;
    EXPECT_NEAR(a.imag(), b.imag(), 1e-12 * (1 + std::abs(b))) << what << " " << i;
}

}  // namespace

TEST(BlockStep, GemmIterationMatchesTheEquationsEvaluatedDirectly)
{
    const Fixture f = make_fixture();
    // Strictly between 0 and 1, so both the new values and the history count in every blend.
    const double b = 0.6;
    std::vector<double> G(2 * K * p), R(2 * K * n), X(2 * K * n), Z(2 * K * p);
    std::vector<RowGamp> C(K);
    std::vector<double> vbuf(p);
    std::vector<cplx> obuf(p);
    for (int q = 0; q < K; ++q) {
        velmora::output_step(f.A[q], f.y[q], f.P.mu_f, b, false, delta, vnf, vbuf, obuf, C[q]);
        put(C[q].g, q, p, G);
    }
    // One product serves all K slots, so every g must be in the stack before it runs; the same
    // holds for x and the forward product. That is why the slots are looped over separately for
    // each half step.
    velmora::back_product(f.P, 2 * K, G.data(), R.data());
    for (int q = 0; q < K; ++q) {
        ASSERT_TRUE(velmora::input_step(get(R, q, n), f.P.mu_f, prms, vnf, C[q]));
        put(C[q].x, q, n, X);
    }
    velmora::forward_product(f.P, 2 * K, X.data(), Z.data());

    for (int q = 0; q < K; ++q) {
        RowGamp D;
        direct_step(f, f.A[q], f.y[q], b, D);
        for (int i = 0; i < n; ++i) {
            expect_close(C[q].x[i], D.x[i], "x", i);
            // Purely relative, since a variance can be small and an absolute bound would then hide
            // an error.
            EXPECT_NEAR(C[q].c[i], D.c[i], 1e-12 * D.c[i]) << i;
            expect_close(C[q].xb[i], D.xb[i], "xb", i);
        }
        for (int mu = 0; mu < p; ++mu) {
            expect_close(C[q].g[mu], D.g[mu], "g", mu);
            EXPECT_NEAR(C[q].dg[mu], D.dg[mu], 1e-12 * std::abs(D.dg[mu])) << mu;
            // The forward product is F x of the new estimate.
            cplx z{0, 0};
            // Summed from the direct step's x, so the check covers the whole chain up to the last
            // product.
            for (int i = 0; i < n; ++i)
                z += (f.F0[mu][i] + f.P.mu_f) * D.x[i];
            expect_close(get(Z, q, p)[mu], z, "z", mu);
        }
        expect_close(C[q].s, D.s, "s", q);
        EXPECT_NEAR(C[q].cs, D.cs, 1e-12 * D.cs);
        expect_close(C[q].gt, D.gt, "gt", q);
        EXPECT_NEAR(C[q].v, D.v, 1e-12 * D.v);
        EXPECT_NEAR(C[q].vt, D.vt, 1e-12 * D.vt);
    }
}

TEST(BlockStep, RankOneMeanRemovalIsTheExplicitF0)
{
    // o = F x - mu (1^T x) + mu s with no Onsager term (a start's g is 0)
    // against F0 x + mu s summed from the explicit F0.
    const Fixture f = make_fixture();
    for (int q = 0; q < K; ++q) {
        RowGamp A = f.A[q], C;
        std::fill(A.g.begin(), A.g.end(), cplx{0, 0});
        std::vector<double> vbuf(p);
        std::vector<cplx> obuf(p);
        // With b = 1 nothing of the old state is blended in, and obuf receives the projections
        // compared below.
        velmora::output_step(A, f.y[q], f.P.mu_f, 1, true, delta, vnf, vbuf, obuf, C);
        for (int mu = 0; mu < p; ++mu) {
            cplx o = f.P.mu_f * A.s;
            for (int i = 0; i < n; ++i)
                o += f.F0[mu][i] * A.x[i];
            expect_close(obuf[mu], o, "o", mu);
        }
    }
}

TEST(BlockStep, APrecisionSumThatIsNotPositiveIsRefused)
{
    Fixture f = make_fixture();
    RowGamp C = f.A[0];
    // Every -dg negative: the posterior is wider than the belief everywhere.
    for (auto& d : C.dg)
        d = 1;
    // Takes away the tie's precision as well. Each clamped measurement adds 0, so the total is
    // exactly 0 and 1 / prec would not be finite.
    C.dgt = 0;
    EXPECT_FALSE(velmora::input_step(std::vector<cplx>(n), f.P.mu_f, prms, vnf, C));
    // A refused step must leave NaN in the estimate, so that it cannot pass for a usable one.
    EXPECT_TRUE(std::isnan(C.x[0].real()));
}

}  // namespace velmora
