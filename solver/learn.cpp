/*
 * Re-estimates the noise variance and the prior's rho and xv from the state a sweep leaves, as
 * averages of posterior moments. learn_start must come first: it fixes the data scale and the
 * starting values that learn_restart returns to. After that, learn_sweep decides whether an update
 * is due, computes the moments under the current parameters and hands them to learn_apply, which
 * limits and stores them. The size of the last stored change is what learn_settled judges.
 */
#include "learn.hpp"

#include "bessel_ratio.hpp"
#include "ieee_arithmetic.hpp"
#include "modulus.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cmath>

namespace velmora {

namespace {

// |a - b| / max(|a|, |b|), 0 when both are 0.
double relative_change(double a, double b)
{
    const double scale = std::max(std::abs(a), std::abs(b));
    // Symmetric in its arguments: going from 1 to 2 or from 2 to 1 both give 0.5.
    return scale == 0 ? 0 : std::abs(a - b) / scale;
}

}  // namespace

// Sums the posterior mean of |w|^2 under the channel's model, with the phase of the measurement
// averaged out through the Bessel ratio. For y = 2, o = 0, v = 1, delta = 1, f is 0.5 and the term
// is 0.25 * 4 + 0.5 = 1.5.
double noise_sum(std::span<const double> y, std::span<const std::complex<double>> o,
                 std::span<const double> v, double delta)
{
    assert(o.size() == y.size() && v.size() == y.size());
    double sum = 0;
    for (std::size_t mu = 0; mu < y.size(); ++mu) {
        const double a = modulus(o[mu]);
        const double dv = delta + v[mu];
        const double R = bessel_ratio(2 * y[mu] * a / dv);
        const double f = delta / dv;
        // y^2 + |o|^2 - 2 y |o| R as (y - |o|)^2 + 2 y |o| (1 - R): the
        // sum of squares does not cancel at a good fit (y ~ |o|, R ~ 1), and
        // 1 - R, about (delta + v) / (4 y |o|), keeps the ratio's absolute
        // accuracy: the moment is good to 3e-5 even at delta's floor of 1e-12 y^2.
        const double d = y[mu] - a;
        sum += f * f * (d * d + 2 * y[mu] * a * (1 - R)) + v[mu] * f;
    }
    return sum;
}

// Weights each problem by its measurement count: sums 1 and 9 with m = 100 and 300 give 10 / 400 =
// 0.025, not the plain mean 0.02. With no measurements the result is NaN, which learn_apply
// ignores.
double pooled_delta(std::span<const double> sums, std::span<const int> m)
{
    assert(sums.size() == m.size());
    double s = 0;
    double count = 0;
    for (std::size_t k = 0; k < sums.size(); ++k) {
        s += sums[k];
        count += m[k];
    }
    return s / count;
}

void prior_update(std::span<const std::complex<double>> r, std::span<const double> sig,
                  std::span<const double, 3> prmts, double& rho, double& xv)
{
    assert(sig.size() == r.size());
    const double rho0 = prmts[0];
    const double xm = prmts[1];
    const double xv0 = prmts[2];
    // The log prior odds of support; +-inf at rho = 1 or 0, where the odds of
    // every unknown follow.
    const double odds0 = std::log(rho0) - std::log1p(-rho0);
    double P = 0;  // sum of support probabilities
    double E = 0;  // sum of support probability x E[|x - xm|^2 | support]
    std::size_t count = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        double pi = rho0;
        double e = xv0;
        // An infinite sig carries no evidence, so that unknown keeps the prior's own pi and e; the
        // formulas below would turn it into NaN.
        if (std::isfinite(sig[i])) {
            const double sx = sig[i] + xv0;
            const std::complex<double> M{(xv0 * r[i].real() + sig[i] * xm) / sx,
                                         xv0 * r[i].imag() / sx};
            const double s = xv0 * sig[i] / sx;
            // log CN(r; xm, sig + xv) - log CN(r; 0, sig): the evidence for support.
            const std::complex<double> rc{r[i].real() - xm, r[i].imag()};
            const double L = odds0 + std::log(sig[i] / sx) + modulus2(r[i]) / sig[i] -
                             modulus2(rc) / sx;
            // An undefined L leaves the unknown out of count as well, so it neither poisons the
            // sums nor pulls rho down.
            if (std::isnan(L))
                continue;
            pi = 1 / (1 + std::exp(-L));
            const std::complex<double> Mc{M.real() - xm, M.imag()};
            // Squared offset of the posterior mean from xm plus the posterior variance s: the
            // second moment about xm, which itself stays fixed.
            e = modulus2(Mc) + s;
        }
        P += pi;
        E += pi * e;
        ++count;
    }
    rho = count == 0 ? rho0 : P / static_cast<double>(count);
    // xv is averaged over the support only, hence the division by P and not by count; with no
    // support at all the old value stands.
    xv = P > 0 ? E / P : xv0;
}

void learn_start(LearnState& st, unsigned mask, int burn_in, std::span<const double> y,
                 double delta, std::span<const double, 3> prmts)
{
    st.mask = mask;
    st.burn_in = burn_in;
    double s = 0;
    for (double v : y)
        s += v * v;
    st.y2 = y.empty() ? 0 : s / static_cast<double>(y.size());
    st.delta_file = delta;
    std::copy(prmts.begin(), prmts.end(), st.prmts_file.begin());
    learn_restart(st);
}

namespace {

// The limits on delta are multiples of the mean y^2, so all-zero, empty or non-finite data give no
// usable range and delta then stays as supplied.
bool delta_has_scale(const LearnState& st)
{
    return (st.mask & learn_delta) != 0 && std::isfinite(st.y2) && st.y2 > 0;
}

}  // namespace

void learn_restart(LearnState& st)
{
    st.delta = delta_has_scale(st) ? learn_delta_start * st.y2 : st.delta_file;
    st.prmts = st.prmts_file;
    // A rho of exactly 0 would reproduce itself in prior_update, since every support probability
    // would be 0 too.
    if ((st.mask & learn_rho) != 0)
        st.prmts[0] = std::clamp(st.prmts[0], learn_rho_min, learn_rho_start_max);
    st.accepted = 0;
    st.updates = 0;
    // Infinity means no update has been measured yet.
    st.change = std::numeric_limits<double>::infinity();
}

// Call once per accepted sweep, as it advances the counter. Sweeps at the floor still count
// towards the burn-in: with burn_in = 10, the 11th is the first that can update.
bool learn_due(LearnState& st, bool at_floor)
{
    if (st.mask == 0)
        return false;
    ++st.accepted;
    return st.accepted > st.burn_in && !at_floor;
}

bool sig_at_floor(std::span<const double> sig, double vnf)
{
    const double floor = 0.1 * vnf;
    // A single floored entry is enough to hold back the whole update.
    return std::any_of(sig.begin(), sig.end(), [floor](double s) { return s <= floor; });
}

void learn_apply(LearnState& st, double delta, double rho, double xv)
{
    double change = 0;
    if (delta_has_scale(st) && std::isfinite(delta)) {
        const double d = std::clamp(delta, learn_delta_min * st.y2, learn_delta_max * st.y2);
        // Measured after clamping, so an estimate held at the same limit twice counts as no
        // change.
        change = std::max(change, relative_change(d, st.delta));
        st.delta = d;
    }
    if ((st.mask & learn_rho) != 0 && std::isfinite(rho)) {
        const double p = std::clamp(rho, learn_rho_min, learn_rho_max);
        change = std::max(change, relative_change(p, st.prmts[0]));
        st.prmts[0] = p;
    }
    if ((st.mask & learn_xv) != 0 && std::isfinite(xv) && xv > 0) {
        change = std::max(change, relative_change(xv, st.prmts[2]));
        st.prmts[2] = xv;
    }
    // The largest relative change among the learnt parameters, so one that still moves keeps the
    // whole set unsettled.
    st.change = change;
    ++st.updates;
}

bool learn_sweep(LearnState& st, std::span<const double> y,
                 std::span<const std::complex<double>> o, std::span<const double> v,
                 std::span<const std::complex<double>> r, std::span<const double> sig,
                 double vnf)
{
    if (!learn_due(st, sig_at_floor(sig, vnf)))
        return false;
    double delta = st.delta;
    if ((st.mask & learn_delta) != 0 && !y.empty())
        delta = noise_sum(y, o, v, st.delta) / static_cast<double>(y.size());
    double rho = st.prmts[0];
    double xv = st.prmts[2];
    // Both estimates use the parameters the sweep ran with; nothing is stored until learn_apply,
    // so the new delta cannot influence rho or xv here.
    if ((st.mask & (learn_rho | learn_xv)) != 0)
        prior_update(r, sig, st.prmts, rho, xv);
    learn_apply(st, delta, rho, xv);
    return true;
}

bool learn_settled(const LearnState& st)
{
    // With nothing to learn this holds at once; otherwise a small change counts only after enough
    // updates.
    return st.mask == 0 ||
           (st.updates >= learn_settle_updates && st.change < learn_settle_change);
}

}  // namespace velmora
