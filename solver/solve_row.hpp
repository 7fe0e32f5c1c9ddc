#pragma once
// One problem solved the way a user with real data wants it: optionally at the
// solver's own scale, optionally retried, and with figures on how it went.
//
// With the default options this is exactly one cgamp call on the caller's start.

#include "pattern_view.hpp"
#include "random.hpp"
#include "solver_settings.hpp"
#include "sweep_sink.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>

namespace velmora {

struct RowOptions {
    bool normalize = false;
    int tries = 1;
    double residual_tol = 1e-2;
    bool accelerate = false;   // adaptive step, rollback, gated relative stop, NaN fallback
    double eps_rel = 1e-5;     // the accelerated solve's relative stop
    bool mean_removal = true;  // an accelerated solve sweeps the mean-removed pattern
    unsigned learn = 0;        // parameters learned from the data (learn.hpp's bits); 0: none
};

// A try is accepted below noise_residual_factor sqrt(m delta) / ||y|| even when
// that is above residual_tol: noise of variance delta alone leaves a relative
// residual of about sqrt(m delta / 2) / ||y||.
inline constexpr double noise_residual_factor = 3.0;

// kappa = sqrt(E|x|^2 n / 2) with E|x|^2 estimated as sum y^2 / nnz: the factor
// that brings the signal to E|x|^2 = 2/n, where the solver's absolute starting
// scales (variance 1/n per part, c = 0.158) fit. 1 when the estimate is zero or
// not finite, which leaves the problem exactly as it is.
double normalization_scale(int n, int nnz, std::span<const double> y);

// ys = y / kappa; delta / kappa^2, xm / kappa and xv / kappa^2 in s.
void scale_problem(double kappa, std::span<const double> y, SolverSettings& s, std::span<double> ys);
// x = kappa x.
void scale_result(double kappa, std::span<std::complex<double>> x);

// ||y - |F x||| / ||y||, computed with scaled norms where the plain sums of
// squares would under- or overflow (scaled_norm.hpp). NaN when ||y|| is 0 or not
// finite: there is no relative residual, and no fit can be judged within one.
double relative_residual(const PatternView& F, std::span<const double> y,
                         std::span<const std::complex<double>> x);

// Every magnitude is 0 (||y|| = 0).
bool all_zero(std::span<const double> y);

// The seed of try k >= 2 of row r: a 32-bit mix of (seed, r, k) that keeps
// neighbouring rows and tries far apart.
std::uint32_t restart_seed(std::uint32_t seed, int row, int k);

// How a row's solve ended. fail wins over misfit (a relative residual above
// residual_tol, whether the sweeps converged or ran out); converged and t_max
// are for rows within it. The values are the numbers reports and messages carry.
enum class SolveStatus : int { converged = 0, t_max = 1, fail = 2, misfit = 3 };

struct RowOutcome {
    double residual = 0;  // ||y - |F x||| / ||y|| of the kept result
    int sweeps = 0;       // sweeps of the kept try (0 when t_max <= 0)
    int tries = 0;        // tries run
    double diff = 0;      // last mean change of the kept try
    SolveStatus status = SolveStatus::t_max;
    int sweeps_total = 0;  // sweeps of all tries
    // delta, rho and xv the kept try ended with, where they were learned; NaN
    // where they were not (the file's values held).
    std::array<double, 3> learned{NAN, NAN, NAN};
};

// Solves problem number `row` (F.m magnitudes y, F.n unknowns x holding the
// start on entry and the result on return). A try is accepted when a stopping
// rule ended it (not t_max, not NaN) and its relative residual is at most
// max(residual_tol, noise_residual_factor sqrt(m delta) / ||y||); otherwise it
// is repeated from a fresh start drawn from restart_seed(seed, row, k). The
// first try's sweeps reseed rng with seed, those of try k >= 2 with the state
// its start left; the programs pass the clock's seconds (or --seed) as seed.
// With accelerate, a try that turns NaN is followed by one from the same start
// at the file's fixed damping on the plain pattern (a try of its own); the
// other accelerated tries sweep the mean-removed pattern (cgamp_mean_removed)
// unless mean_removal is off. The accepted try is kept, else the one with the
// lowest residual that is not NaN, else the last one. sink hears of every
// try's sweeps. An accelerated solve of magnitudes that are all 0 runs no
// sweep: x becomes NaN and the outcome fail (sink hears of the fail).
void solve_row(const PatternView& F, std::span<const double> y, const SolverSettings& s,
               const RowOptions& opt, int row, std::uint32_t seed, const SweepSink& sink,
               RandomSource& rng, std::span<std::complex<double>> x, RowOutcome& out);

}  // namespace velmora
