#pragma once
// Synthetic problems with a known answer, in either problem-file layout.
//
// Model: F is a 0/1 pattern (m rows for recovery, p rows for calibration, n
// columns), each entry 1 with probability density. Every unknown is, with
// probability rho, xm + a circular complex Gaussian with E|x - xm|^2 = xv, and
// 0 otherwise; so E|x|^2 = rho (xm^2 + xv). xm is real and shifts the real part
// only, as in the solver's prior. Each magnitude is y = |F x + w| with w
// circular complex Gaussian, E|w|^2 = delta. A calibration problem has m rows
// x_k, each drawn independently and measured through the same pattern.

#include "problem_file.hpp"

#include <complex>
#include <cstdint>
#include <vector>

namespace velmora {

// Defaults that put a problem where the solver converges. The solver starts
// from absolute scales (a starting estimate of variance 1/n per part, initial
// posterior variance 0.158), so the signal is drawn with E|x|^2 = 2/n, which
// with density 0.5 makes the magnitudes of order 1. The prior written into the
// file is the one the signal was drawn from (xv = E|x|^2 / rho - xm^2).
inline constexpr int default_recovery_n = 128;
inline constexpr int default_measurement_ratio = 4;  // m = 4n (recovery), p = 4n (calibration)
inline constexpr int default_calibration_rows = 16;
inline constexpr int default_calibration_n = 64;
inline constexpr double default_density = 0.5;
// Sparse by default: measured at n = 64 and 128 with m = 4n, every one of 30
// seeds recovers with rho = 0.5, while rho = 1 converges more slowly and
// misses now and then.
inline constexpr double default_rho = 0.5;
inline constexpr double default_energy_times_n = 2.0;  // E|x|^2 = 2/n
// Noise variance relative to the expected |F x|^2 = density * n * E|x|^2; the
// relative error of a recovered signal comes out near its square root (1e-3).
inline constexpr double default_relative_delta = 1e-6;

struct SimRequest {
    Layout layout = Layout::recovery;
    int m = 0, n = 0, p = 0;   // p: calibration only
    double density = default_density;
    double rho = default_rho, xm = 0, xv = 0;
    double delta = 0;
    // t_max, eps, disp, damp, vnf to write (a problem file's defaults unless set);
    // delta and p_prms are set from above.
    SolverSettings solver{0, {}, default_t_max, default_eps, default_disp, default_damp, default_vnf};
    std::uint64_t seed = 0;
};

struct Simulation {
    Problem pb;                                // ready for write_problem
    std::vector<std::complex<double>> truth;   // n (recovery) or m * n entries, row after row
};

// Throws std::invalid_argument with a one-line message when the request cannot
// give a problem file (negative sizes, a probability outside [0, 1], a negative
// variance, more ones than an int can count).
Simulation simulate(const SimRequest& req);

}  // namespace velmora
