#pragma once
// Learning the noise variance delta and the prior's rho and xv from the data:
// expectation-maximisation between sweeps, each update the mean of a posterior
// quantity the channel or the prior already describes, with the safeguards
// that keep the learned values away from the fixed points where the solver
// stalls and the acceptance rule (computed from the learned delta) believes it.
//
// Every variance here is the E|.|^2 of a complex quantity, as the channel takes
// delta and v and as the simulator draws x (E|x - xm|^2 = xv given support) and
// the noise (E|w|^2 = delta). Kernels only: nothing is printed, nothing kept
// but what a LearnState holds.

#include "learn_names.hpp"

#include <array>
#include <complex>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// sum over mu of E|u - z|^2, u = y e^{i theta} the noisy measurement whose
// phase theta is lost and z the noiseless one, under the channel's belief
// z ~ CN(o, v) and noise of variance delta:
//   E|u - z|^2 = (delta / (delta + v))^2 (y^2 + |o|^2 - 2 y |o| I1/I0(kappa))
//                + v delta / (v + delta),   kappa = 2 y |o| / (delta + v),
// theta being von Mises about arg o with concentration kappa. The EM update of
// delta is this sum over the count of measurements. Needs delta + v > 0.
double noise_sum(std::span<const double> y, std::span<const std::complex<double>> o,
                 std::span<const double> v, double delta);

// One delta for the rows of a block that share the camera's noise: the mean of
// the rows' updates sums[k] / m[k] weighted by their measurement counts m[k],
// that is sum(sums) / sum(m).
double pooled_delta(std::span<const double> sums, std::span<const int> m);

// The EM updates of rho (the mean support probability) and xv (the mean of
// E[|x - xm|^2 | support], weighted by the support probabilities) from the
// pseudo-observations r ~ CN(x, sig) of the unknowns, prmts = {rho, xm, xv}.
// Given support x | r ~ CN(M, s), M = (xv r + sig xm) / (sig + xv),
// s = xv sig / (sig + xv). An unknown with a non-finite sig (no measurement)
// holds no evidence and counts with the prior's own rho and xv. When no
// unknown has support (all probabilities 0), xv is left as prmts[2].
//
// prior() (cgb) reads sig and xv per real part, so its log odds of support are
// half the evidence and its second moment given support is |M|^2 + 2 s. Neither
// serves here: on a simulated population (rho 0.3, xv 2, sig 0.2) EM with the
// halved evidence settles at rho 0.16 and xv 3.0, and the moment |M - xm|^2 + 2 s
// returns 2 xv for an unknown without evidence, so xv would double wherever the
// data say nothing. With the whole evidence and |M - xm|^2 + s the same EM
// settles at rho 0.303 and xv 1.98.
void prior_update(std::span<const std::complex<double>> r, std::span<const double> sig,
                  std::span<const double, 3> prmts, double& rho, double& xv);

// The safeguards. Plain EM, run from wrong starting values on simulated
// problems, ends about a third of them in a wrong result that --tries accepts;
// each of these was needed to bring that to none at 40 dB.
//
// delta starts low in every try and is learned upward: an update made while the
// fit is still poor sees large residuals and raises delta towards an "all noise"
// fixed point (up to 1e4 times the truth), where the sweeps barely move, the
// change rule stops them, and the acceptance rule, computed from that delta,
// accepts the wrong result.
inline constexpr double learn_delta_start = 1e-6;  // x mean y^2
// delta stays within [1e-12, 1] mean y^2: no noise above the signal's power, and
// never a zero variance the channel would divide by.
inline constexpr double learn_delta_min = 1e-12;   // x mean y^2
inline constexpr double learn_delta_max = 1.0;     // x mean y^2
// rho = 1 is absorbing (every support probability is then 1, and so is the next
// rho), so a learned rho starts at most at 0.9; rho = 0 is absorbing the same
// way, so it starts no lower than its clip.
inline constexpr double learn_rho_start_max = 0.9;
inline constexpr double learn_rho_min = 1e-3;
inline constexpr double learn_rho_max = 1.0;
// A try stops only after two updates and a last relative change below 1 %:
// stopping on the sweeps' change alone ends a try whose parameters are still
// moving, and the parameters of one update have not yet been seen by a sweep.
inline constexpr int learn_settle_updates = 2;
inline constexpr double learn_settle_change = 0.01;
// Accepted sweeps before the first update (chosen, not measured): the first
// sweeps start from a random x, and what they imply about the noise is the
// start's, not the data's.
inline constexpr int learn_burn_in_default = 5;
// Updates are skipped while the pseudo-noise variance sits at its floor: the
// sweep then treats its estimate as exact, and the moments describe the floor,
// not the data (the updates from such states are the ones that drove delta and
// rho to their absorbing values). A restart of a try resets delta to its low
// start: a collapsed state carried into the next try collapses it too.

struct LearnState {
    unsigned mask = 0;
    int burn_in = learn_burn_in_default;
    double y2 = 0;                      // mean y^2: delta's scale
    double delta_file = 0;              // the problem's values, where each try restarts
    std::array<double, 3> prmts_file{};
    double delta = 0;                   // the values the next sweep uses
    std::array<double, 3> prmts{};      // rho, xm, xv
    int accepted = 0;                   // accepted sweeps of this try
    int updates = 0;                    // updates made in this try
    double change = std::numeric_limits<double>::infinity();  // of the last update
};

// Starts learning the parameters in mask for a solve of magnitudes y whose file
// gives delta and prmts, and starts the first try (learn_restart).
void learn_start(LearnState& st, unsigned mask, int burn_in, std::span<const double> y,
                 double delta, std::span<const double, 3> prmts);

// Starts a try: delta low (learn_delta_start mean y^2) when it is learned, rho
// at most learn_rho_start_max when it is learned, xv as the file gives it, and
// the counts of the settle rule and the burn-in at zero. A parameter not learned
// keeps the file's value. Where mean y^2 is 0 or not finite delta has no scale,
// and the file's delta is kept.
void learn_restart(LearnState& st);

// Counts one accepted sweep; true when the parameters are to be updated after it:
// something is learned, the burn-in is over, and the pseudo-noise variance is
// not at its floor (at_floor, from sig_at_floor).
bool learn_due(LearnState& st, bool at_floor);

// True when some sig sits at or below the floor 0.1 vnf the sweep puts a
// negative sig on.
bool sig_at_floor(std::span<const double> sig, double vnf);

// Takes the updated values of the learned parameters (the others are ignored),
// clipped: delta to [learn_delta_min, learn_delta_max] mean y^2, rho to
// [learn_rho_min, learn_rho_max]; a value that is not finite (or an xv that is
// not positive) leaves that parameter as it was. Records the largest relative
// change of a learned parameter for the settle rule.
void learn_apply(LearnState& st, double delta, double rho, double xv);

// learn_due, then the updates of the learned parameters from the sweep's last
// channel beliefs (o, v of each magnitude y) and pseudo-observations (r, sig of
// each unknown), computed with the values the sweep used (st.delta,
// st.prmts). Returns whether the parameters were updated.
bool learn_sweep(LearnState& st, std::span<const double> y,
                 std::span<const std::complex<double>> o, std::span<const double> v,
                 std::span<const std::complex<double>> r, std::span<const double> sig,
                 double vnf);

// A try may stop: nothing is learned, or at least learn_settle_updates updates
// were made and the last changed no learned parameter by learn_settle_change
// or more (relative).
bool learn_settled(const LearnState& st);

}  // namespace velmora
