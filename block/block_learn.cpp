/*
 * Learns a row's noise and prior values while its block is being solved. An update computed from
 * an accepted iteration's beliefs is either applied at once or parked in the row until
 * pool_block_noise applies it. Applied values are copied into the row's SolverSettings, where the
 * next step reads them. A parked update has to be applied before the next one falls due, which
 * overwrites its sum, m, rho and xv.
 */
#include "block_learn.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace velmora {

namespace {

void put_values(const LearnState& st, SolverSettings& sc)
{
    sc.delta = st.delta;
    sc.p_prms = st.prmts;
}

void apply_update(RowLearn& L, double delta, SolverSettings& sc)
{
    // Immediate and pooled updates both pass through here, so the cap holds for either: a rho of
    // 0.997 is handed on as 0.99.
    learn_apply(L.st, delta, std::min(L.rho, block_learn_rho_max), L.xv);
    put_values(L.st, sc);
}

}  // namespace

void row_learn_start(RowLearn& L, unsigned mask, std::span<const double> ys, double kappa,
                     SolverSettings& sc)
{
    L = RowLearn{};
    if (mask == 0)
        return;
    L.kappa2 = kappa * kappa;
    learn_start(L.st, mask, learn_burn_in_default, ys, sc.delta,
                std::span<const double, 3>(sc.p_prms));
    put_values(L.st, sc);
}

void row_learn_restart(RowLearn& L, SolverSettings& sc)
{
    // An update still waiting for the pool belongs to the try that ended; left pending, it would
    // overwrite the new try's starting values.
    L.pending = false;
    L.joined = false;
    if (L.st.mask == 0)
        return;
    learn_restart(L.st);
    put_values(L.st, sc);
}

bool row_learn_update(RowLearn& L, bool pooled, std::span<const double> ys,
                      std::span<const std::complex<double>> o, double v,
                      std::span<const std::complex<double>> r, double sig, double vnf,
                      SolverSettings& sc)
{
    if (L.st.mask == 0)
        return false;
    L.sig.assign(r.size(), sig);
    L.v.assign(ys.size(), v);
    if (!learn_due(L.st, sig_at_floor(L.sig, vnf)))
        return false;
    L.m = static_cast<int>(ys.size());
    L.sum = (L.st.mask & learn_delta) != 0 && L.m > 0 ? noise_sum(ys, o, L.v, L.st.delta) : NAN;
    // When neither prior value is learned, the current ones pass through unchanged.
    L.rho = L.st.prmts[0];
    L.xv = L.st.prmts[2];
    if ((L.st.mask & (learn_rho | learn_xv)) != 0)
        prior_update(r, L.sig, L.st.prmts, L.rho, L.xv);
    if (pooled && (L.st.mask & learn_delta) != 0 && L.joined) {
        L.pending = true;
        return true;
    }
    apply_update(L, L.sum / L.m, sc);
    return true;
}

double pool_block_noise(std::span<RowLearn* const> rows, std::span<SolverSettings* const> sc)
{
    std::vector<double> sums;
    std::vector<int> ms;
    for (const RowLearn* L : rows)
        if (L->pending) {
            // Rows may differ in scale, so sums meet at the problem's scale: with kappa 2, a sum
            // of 3 enters as 12, and the pooled delta is divided by 4 on its way back.
            sums.push_back(L->sum * L->kappa2);
            ms.push_back(L->m);
        }
    if (sums.empty())
        return NAN;
    const double delta = pooled_delta(sums, ms);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        RowLearn& L = *rows[k];
        if (!L.pending)
            continue;
        apply_update(L, delta / L.kappa2, *sc[k]);
        L.pending = false;
    }
    return delta;
}

bool row_learn_goes_on(RowLearn& L, bool pooled, bool fit)
{
    if (L.st.mask == 0 || !fit)
        return false;
    if (!learn_settled(L.st))
        return true;
    if (pooled && (L.st.mask & learn_delta) != 0 && !L.joined) {
        // The settle rule starts again: the try stops only after pooled updates.
        L.joined = true;
        L.st.updates = 0;
        return true;
    }
    return false;
}

std::array<double, 3> learned_values(const RowLearn& L)
{
    const unsigned mask = L.st.mask;
    // Rho is a probability and has no scale, so kappa2 multiplies only the two variances.
    return {(mask & learn_delta) != 0 ? L.st.delta * L.kappa2 : NAN,
            (mask & learn_rho) != 0 ? L.st.prmts[0] : NAN,
            (mask & learn_xv) != 0 ? L.st.prmts[2] * L.kappa2 : NAN};
}

}  // namespace velmora
