#include "solve_row.hpp"

#include "cgamp.hpp"
#include "cgamp_mean_removed.hpp"
#include "ieee_arithmetic.hpp"
#include "learn.hpp"
#include "modulus.hpp"
#include "scaled_norm.hpp"
#include "step_control.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora {

double normalization_scale(int n, int nnz, std::span<const double> y)
{
    double sy2 = 0;
    for (const double v : y)
        sy2 += v * v;
    if (!plain_sum_safe(sy2)) {
        // sqrt(sum y^2 / nnz * n / 2) from the scaled norm: magnitudes near 1e-170
        // or 1e170 have a scale too, though their squares do not.
        const double kappa = scaled_norm(y) *
                             std::sqrt(n / (2.0 * nnz));
        return kappa > 0 && std::isfinite(kappa) ? kappa : 1;
    }
    const double energy = sy2 / nnz;
    if (!(energy > 0) || !std::isfinite(energy))
        return 1;
    const double kappa = std::sqrt(energy * n / 2);
    return kappa > 0 && std::isfinite(kappa) ? kappa : 1;
}

void scale_problem(double kappa, std::span<const double> y, SolverSettings& s, std::span<double> ys)
{
    for (std::size_t mu = 0; mu < y.size(); ++mu)
        ys[mu] = y[mu] / kappa;
    const double k2 = kappa * kappa;
    // Where kappa^2 itself under- or overflows, divide by kappa twice.
    const bool twice = !plain_sum_safe(k2);
    s.delta = twice ? s.delta / kappa / kappa : s.delta / k2;
    s.p_prms[1] /= kappa;
    s.p_prms[2] = twice ? s.p_prms[2] / kappa / kappa : s.p_prms[2] / k2;
}

void scale_result(double kappa, std::span<std::complex<double>> x)
{
    for (auto& v : x)
        v *= kappa;
}

double relative_residual(const PatternView& F, std::span<const double> y,
                         std::span<const std::complex<double>> x)
{
    std::vector<std::complex<double>> z(y.size());
    for (int i = 0; i < F.n; ++i)
        for (int idx = F.jc[i]; idx < F.jc[i + 1]; ++idx)
            z[F.ir[idx]] += x[i];
    double num = 0, den = 0;
    for (std::size_t mu = 0; mu < y.size(); ++mu) {
        const double d = y[mu] - modulus(z[mu]);
        num += d * d;
        den += y[mu] * y[mu];
    }
    if (plain_sum_safe(den) && num != HUGE_VAL)
        return std::sqrt(num / den);
    return scaled_relative_residual(y, z);
}

bool all_zero(std::span<const double> y)
{
    return std::all_of(y.begin(), y.end(), [](double v) { return v == 0; });
}

std::uint32_t restart_seed(std::uint32_t seed, int row, int k)
{
    // murmur3's 32-bit finaliser over a simple combination.
    std::uint32_t h = seed ^ (static_cast<std::uint32_t>(row) * 0x9E3779B1u) ^
                      (static_cast<std::uint32_t>(k) * 0x85EBCA77u);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

namespace {

// The stopping rule says converged after a sweep that barely moved, even when
// that sweep was heavily damped and nothing fits; the residual says whether
// anything was recovered. A NaN residual fits nothing either.
SolveStatus status_of(const SolveStats& st, double residual, double residual_tol)
{
    if (st.failed)
        return SolveStatus::fail;
    if (!(residual <= residual_tol))
        return SolveStatus::misfit;
    return st.converged ? SolveStatus::converged : SolveStatus::t_max;
}

}  // namespace

void solve_row(const PatternView& F, std::span<const double> y, const SolverSettings& s,
               const RowOptions& opt, int row, std::uint32_t seed, const SweepSink& sink,
               RandomSource& rng, std::span<std::complex<double>> x, RowOutcome& out)
{
    const int n = F.n, m = F.m;
    const std::span<const double> yr = y.first(static_cast<std::size_t>(m));
    x = x.first(static_cast<std::size_t>(n));

    SolverSettings sc = s;
    std::vector<double> ys;
    double kappa = 1;
    if (opt.normalize) {
        kappa = normalization_scale(n, F.jc[n], yr);
        ys.resize(yr.size());
        scale_problem(kappa, yr, sc, ys);
    }
    const std::span<const double> ysolve = opt.normalize ? std::span<const double>(ys) : yr;

    // The relative residual the noise alone leaves is about sqrt(m delta / 2) / ||y||.
    double yy = 0;
    for (const double v : yr)
        yy += v * v;
    const bool plain_yy = plain_sum_safe(yy);
    const double yn = plain_yy ? 0 : scaled_norm(yr);
    const auto accept_at = [&](double delta) {
        if (plain_yy) {
            if (yy > 0)
                return std::max(opt.residual_tol, noise_residual_factor * std::sqrt(m * delta / yy));
        } else if (yn > 0 && std::isfinite(yn)) {
            return std::max(opt.residual_tol, noise_residual_factor * std::sqrt(m * delta) / yn);
        }
        return opt.residual_tol;
    };
    const double accept_tol = accept_at(s.delta);

    // Learned values are in the solve's units; a normalized solve's go back by kappa^2.
    LearnState ls;
    SweepLearn learn{&ls, opt.residual_tol, 0};
    if (opt.learn != 0) {
        learn_start(ls, opt.learn, learn_burn_in_default, ysolve, sc.delta,
                    std::span<const double, 3>(sc.p_prms));
        const double ysn = scaled_norm(ysolve);
        if (ysn > 0 && std::isfinite(ysn))
            learn.gate = noise_residual_factor * std::sqrt(static_cast<double>(m)) / ysn;
    }
    const auto learned_now = [&] {
        const double k2 = kappa * kappa;
        return std::array<double, 3>{
            (opt.learn & learn_delta) != 0 ? ls.delta * k2 : NAN,
            (opt.learn & learn_rho) != 0 ? ls.prmts[0] : NAN,
            (opt.learn & learn_xv) != 0 ? ls.prmts[2] * k2 : NAN};
    };

    out = RowOutcome{};
    if (opt.accelerate && all_zero(yr)) {
        // ||y|| = 0: no relative residual exists, so the gated stops can never
        // open and every sweep of every try would run. Nothing is solved.
        std::fill(x.begin(), x.end(), std::complex<double>{NAN, NAN});
        out.residual = NAN;
        out.tries = 1;
        out.diff = NAN;
        out.status = SolveStatus::fail;
        if (sink.fail)
            sink.fail();
        return;
    }

    std::vector<std::complex<double>> xt(x.begin(), x.end()), best, start;
    double best_res = NAN;
    SolveStats best_st;
    std::array<double, 3> best_learned{NAN, NAN, NAN};
    bool fallback = false;  // this try reruns the last start at the file's damping
    std::uint32_t try_seed = seed;
    for (int k = 1; k <= opt.tries; ++k) {
        if (k >= 2) {
            RandomSource src;
            src.state = restart_seed(seed, row, k);
            if (fallback)
                xt = start;
            else
                draw_start(n, src, xt);
            try_seed = src.state;
        }
        if (opt.accelerate)
            start = xt;
        SweepLearn* const lp = opt.learn != 0 ? &learn : nullptr;
        if (lp && k >= 2)
            learn_restart(ls);
        SolveStats st;
        StepControl ctl = start_step(
            StepOptions{!fallback, opt.eps_rel,
                        lp ? learn_gate(learn, ls.delta) : accept_tol},
            sc.damp);
        if (opt.accelerate && opt.mean_removal && !fallback)
            cgamp_mean_removed(F, ysolve, sc, try_seed, sink, rng, xt, &st, &ctl, lp);
        else
            cgamp(F, ysolve, sc, try_seed, sink, rng, xt, &st, opt.accelerate ? &ctl : nullptr, lp);
        const std::array<double, 3> learned = lp ? learned_now() : best_learned;
        const double try_tol =
            lp && (opt.learn & learn_delta) != 0 ? accept_at(learned[0]) : accept_tol;
        if (kappa != 1)
            scale_result(kappa, xt);
        const double res = relative_residual(F, yr, xt);
        if (sink.try_end)
            sink.try_end(k, st.sweeps, st.diff, res);
        out.tries = k;
        out.sweeps_total += st.sweeps;
        const bool last = k == opt.tries;
        // A try that ran out of sweeps is not accepted, whatever its residual, and
        // an accepted one is kept even if an earlier try left a lower residual.
        const bool accepted = st.converged && res <= try_tol;
        if (accepted || (!std::isnan(res) && !(res >= best_res)) || (best.empty() && last)) {
            best = xt;
            best_res = res;
            best_st = st;
            best_learned = learned;
        }
        if (accepted)
            break;
        fallback = opt.accelerate && st.failed && !fallback;
    }
    std::copy(best.begin(), best.end(), x.begin());
    out.residual = best_res;
    out.sweeps = best_st.sweeps;
    out.diff = best_st.diff;
    out.status = status_of(best_st, best_res, opt.residual_tol);
    out.learned = best_learned;
}

}  // namespace velmora
