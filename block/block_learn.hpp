#pragma once
// Learning delta, rho and xv in the block engine: a LearnState per row, fed
// after each accepted iteration with the beliefs that iteration was made from
// (block_step.hpp's o, v, r, sig), its learned values written into the row's
// settings at the solve's scale so that the next iteration and the acceptance
// use them.
//
// With a pooled noise variance the rows of a block share one delta. A row
// first learns alone from its low start; when its try could stop (its stopping
// rule holds and its own values have settled) it joins the block's pool
// instead and goes on. After every block iteration the joined rows whose
// update fell due in it (an accepted candidate, past the burn-in, sig not at
// its floor) pool their noise sums, each weighted by its measurement count, at
// the problem's scale (a row solved at scale kappa sees delta / kappa^2), and
// take the pooled delta; a joined row's try stops once that has settled and
// its stopping rule holds again. Rows join only near their own fit: a row
// joining with a poor fit (a change below 1 % is also what the first updates
// from the low start make) takes the block's delta, its large residual raises
// it, and the pool runs towards the "all noise" fixed point for every row
// (measured: 7 to 10 times the truth in a block of six rows where each row
// alone learns it within 20 %).
//
// The pool holds only rows of one group (the slots of one block), so a row's
// result depends on which rows of its group are solved, and on nothing else.

#include "learn.hpp"
#include "solver_settings.hpp"

#include <array>
#include <complex>
#include <span>
#include <vector>

namespace velmora {

// rho = 1 is absorbing (every support probability is then 1, and so is the
// next rho). A learned rho starts at most at 0.9, yet the parallel updates,
// made while every unknown still moves at once, carry a sparse row's rho from
// there to 1; at most 0.99, the prior's odds of support (99:1) still give way
// to the evidence of an unknown that is 0. Measured on the learning benchmark
// (n 256, five wrong starts): 186 and 193 of 200 runs matched at 40 and 20 dB,
// against 179 and 190 with rho free up to 1.
inline constexpr double block_learn_rho_max = 0.99;

struct RowLearn {
    LearnState st;
    double kappa2 = 1;        // the problem's delta and xv are the solve's times this
    std::vector<double> sig;  // work space: the uniform sig once per unknown
    std::vector<double> v;    // and the uniform v once per measurement
    bool joined = false;      // this try takes the block's delta
    // An update due in this block iteration whose delta waits for the pool.
    bool pending = false;
    double sum = 0;           // noise_sum of the update
    double rho = 0, xv = 0;   // the update's prior values
    int m = 0;
};

// Starts learning the parameters in mask for a row of magnitudes ys at the
// solve's scale (kappa the scale, 1 without normalization) with the settings
// sc, and starts its first try (row_learn_restart). mask 0 leaves sc alone.
void row_learn_start(RowLearn& L, unsigned mask, std::span<const double> ys, double kappa,
                     SolverSettings& sc);

// Starts a try: learn_restart, the starting values into sc.
void row_learn_restart(RowLearn& L, SolverSettings& sc);

// After an accepted iteration made from the channel beliefs o, v and the
// pseudo-observations r, sig: an update when one is due. Unpooled, before the
// row joins the pool, or with delta not learned it is applied at once and
// written into sc; pooled it waits for pool_block_noise. Returns whether an
// update was due.
bool row_learn_update(RowLearn& L, bool pooled, std::span<const double> ys,
                      std::span<const std::complex<double>> o, double v,
                      std::span<const std::complex<double>> r, double sig, double vnf,
                      SolverSettings& sc);

// Whether a try that its stopping rule (fit true) or a stall (fit: at the
// acceptance residual) would end goes on for its learning: while its values
// have not settled, and with a pooled delta once more, to join the pool.
bool row_learn_goes_on(RowLearn& L, bool pooled, bool fit);

// Applies the pending updates of rows[k] (settings sc[k]) with one delta,
// pooled_delta of their noise sums at the problem's scale. Returns that delta
// at the problem's scale, NaN when no update was pending.
double pool_block_noise(std::span<RowLearn* const> rows, std::span<SolverSettings* const> sc);

// The learned delta, rho and xv at the problem's scale, NaN where not learned.
std::array<double, 3> learned_values(const RowLearn& L);

}  // namespace velmora
