#pragma once
// One problem solved the way a user with real data wants it: optionally at the
// solver's own scale, optionally retried, and with figures on how it went.
//
// With the default options this is exactly one cgamp call on the caller's start.

#include "problem_file.hpp"
#include "report_file.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

struct RowOptions {
    bool normalize = false;
    int tries = 1;
    double residual_tol = 1e-2;
    bool accelerate = false;   // adaptive step, rollback, gated relative stop, NaN fallback
    double eps_rel = 1e-5;     // the accelerated solve's relative stop
    bool mean_removal = true;  // an accelerated solve sweeps the mean-removed pattern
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
void scale_problem(double kappa, std::span<const double> y, Settings& s, std::span<double> ys);
// x = kappa x.
void scale_result(double kappa, std::span<std::complex<double>> x);

// ||y - |F x||| / ||y||; ||y - |F x||| itself when y is all zero.
double relative_residual(int n, std::span<const double> y, std::span<const int> ir,
                         std::span<const int> jc, std::span<const std::complex<double>> x);

// The seed of try k >= 2 of row r: a 32-bit mix of (seed, r, k) that keeps
// neighbouring rows and tries far apart.
std::uint32_t restart_seed(std::uint32_t seed, int row, int k);

// Solves problem `row` of the shared arrays, y[strIndY ..] (m values) and
// a[strInda ..] (n values, the start on entry). A try is accepted when a
// stopping rule ended it (not t_max, not NaN) and its relative residual is at
// most max(residual_tol, noise_residual_factor sqrt(m delta) / ||y||); otherwise
// it is repeated from a fresh start drawn from restart_seed(seed, row, k), seed
// being the frozen clock or else the calendar time; the solver's reseeds in that
// try use the same value. With accelerate, a try that turns NaN is followed by
// one from the same start at the file's fixed damping on the plain pattern (a
// try of its own); the other accelerated tries sweep the mean-removed pattern
// (cgamp_mean_removed) unless mean_removal is off. The
// accepted try is kept, else the one with the lowest residual that is not NaN,
// else the last one.
void solve_row(int n, int m, std::ptrdiff_t strIndY, std::ptrdiff_t strInda,
               std::span<const double> y, std::span<const int> ir, std::span<const int> jc,
               const Settings& s, int row, const RowOptions& opt,
               std::span<std::complex<double>> a, RowRecord& rec);
