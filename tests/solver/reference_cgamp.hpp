/*
 * Recovers n complex values in a from m measurements y, given a sparse 0/1 pattern stored by
 * column in jc and ir. Each sweep rebuilds the row sums o and v from a and c, evaluates the
 * channel for the rows, then visits the columns in shuffled order. A column's new estimate is
 * pushed into its rows at once, so later columns in the same sweep already see it. On entry a
 * holds the starting estimate.
 */
#pragma once
// A plain, line-by-line form of the sequential sweep, kept deliberately simple
// as the yardstick for the tuned solver: same arithmetic, no reuse of values.
// With undamped_always the sweep-0 formulas are used in every sweep.

#include "cgb.hpp"
#include "cpr.hpp"
#include "random.hpp"

#include <cmath>
#include <complex>
#include <vector>

inline int reference_cgamp(int n, int m, long strIndY, long strInda, const std::vector<double>& y,
                           const std::vector<int>& ir, const std::vector<int>& jc, double delta,
                           const std::array<double, 3>& p_prms, int t_max, double eps, double damp,
                           double vnf, std::vector<std::complex<double>>& a, bool undamped_always = false)
{
    using cplx = std::complex<double>;
    std::vector<cplx> a_proj(m), o(m), g(m), g_old(m), r(n);
    std::vector<double> c_proj(m), v(m), dg(m), sig(n), c(n, 0.15811388300841897);
    std::vector<int> seq(n);
    seed_random(current_time());
    double diff = 0;
    int t = 0;
    for (; t < t_max; ++t) {
        for (int k = 0; k < n; ++k)
            seq[k] = k;
        sort_rand(n, seq);
        for (int mu = 0; mu < m; ++mu) {
            a_proj[mu] = 0;
            c_proj[mu] = 0;
        }
        for (int i = 0; i < n; ++i)
            for (int idx = jc[i]; idx < jc[i + 1]; ++idx) {
                a_proj[ir[idx]] += a[strInda + i];
                c_proj[ir[idx]] += c[i];
            }
        for (int mu = 0; mu < m; ++mu) {
            // g still holds the previous sweep's values here, zero in sweep 0, so this must
            // precede the channel loop.
            o[mu] = a_proj[mu] - c_proj[mu] * g[mu];
            v[mu] = c_proj[mu];
        }
        for (int mu = 0; mu < m; ++mu)
            channel(y[strIndY + mu], o[mu], v[mu], delta, g[mu], dg[mu], vnf);
        // Frozen for the whole sweep, because the channel calls below keep overwriting g.
        for (int mu = 0; mu < m; ++mu)
            g_old[mu] = g[mu];
        diff = 0;
        for (int key = 0; key < n; ++key) {
            const int i = seq[key];
            const cplx a_old = a[strInda + i];
            const double c_old = c[i];
            cplx g_proj = 0;
            double dg_proj = 0;
            for (int idx = jc[i]; idx < jc[i + 1]; ++idx) {
                g_proj += g[ir[idx]];
                dg_proj -= dg[ir[idx]];
            }
            const bool first = t == 0 || undamped_always;
            // damp is the weight of the old value: 0.3 keeps 30% of it. Sweep 0 has no old value
            // to mix in.
            sig[i] = first ? 1 / dg_proj : damp * sig[i] + (1 - damp) * (1 / dg_proj);
            if (sig[i] < 0)
                sig[i] = 0.1 * vnf;
            r[i] = first ? a[strInda + i] + sig[i] * g_proj
                         : damp * r[i] + (1 - damp) * (a[strInda + i] + sig[i] * g_proj);
            prior(r[i], sig[i], p_prms, a[strInda + i], c[i], vnf);
            for (int idx = jc[i]; idx < jc[i + 1]; ++idx) {
                const int mu = ir[idx];
                const double v_old = v[mu];
                // v_old is read per entry, so a row listed twice receives the change twice,
                // matching the accumulation above.
                v[mu] += c[i] - c_old;
                o[mu] += (a[strInda + i] - a_old) - (v[mu] - v_old) * g_old[mu];
                channel(y[strIndY + mu], o[mu], v[mu], delta, g[mu], dg[mu], vnf);
            }
            diff += std::sqrt(std::norm(a[strInda + i] - a_old));
        }
        diff = diff / n;
        // A NaN fails every comparison, so it needs its own test to end the loop.
        if (eps > diff || std::isnan(diff))
            return t + 1;
    }
    return t;
}
