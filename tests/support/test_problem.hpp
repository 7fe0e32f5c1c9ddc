#pragma once
// Problems with a known answer for the tests. All of them are drawn by the
// simulator Velmora_Simulate uses (tools/simulate.hpp), so a fixture is a
// problem a user could make; a fixture that needs a special shape starts from
// one of these and changes it.

#include "pattern_view.hpp"
#include "problem_file.hpp"
#include "simulate.hpp"

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// The simulator's request for a problem of this layout and these sizes (p
// for a calibration only), written with the simulator's default solver
// settings; delta and the prior (rho, xm = 0, xv) are the data's.
SimRequest sim_request(Layout layout, int m, int n, int p, double density, double rho, double xv,
                       double delta, std::uint64_t seed);

// A recovery problem: m magnitudes of n unknowns through a pattern whose
// entries are 1 with probability density. The signal has E|x|^2 = energy with
// a fraction rho of its entries non-zero (xv = energy / rho); the magnitudes
// carry noise of variance delta. The file's prior and delta are the ones the
// data were drawn with, its other settings the simulator's defaults.
Simulation simulate_recovery(int m, int n, double energy, double delta, std::uint64_t seed,
                             double rho = 1, double density = default_density);

// A calibration problem: `rows` rows of n unknowns, all probed by the same p
// probes; otherwise as simulate_recovery.
Simulation simulate_calibration(int rows, int n, int p, double energy, double delta,
                                std::uint64_t seed, double rho = default_rho);

// A recovery problem's pattern as the solver takes it.
inline PatternView pattern_of(const Problem& pb) { return PatternView{pb.n, pb.m, pb.jc, pb.ir}; }

// pb with column i listing its first row a second time, right after the first.
Problem with_row_twice(Problem pb, int i);
// pb with column i emptied.
Problem without_column(Problem pb, int i);

// The text of pb's problem file as the tools write it.
std::string problem_text(Layout layout, const Problem& pb);

// A starting estimate drawn like the programs' but from a private source, so
// that it is the same on every call (the process-wide normal pairs carry over
// between calls). Also freezes the solver's clock at seed.
std::vector<std::complex<double>> fixed_start(int n, std::uint32_t seed);

// Equal to the last bit (NaNs and signed zeros included), not merely equal.
bool same_bits(std::span<const std::complex<double>> a, std::span<const std::complex<double>> b);

}  // namespace velmora
