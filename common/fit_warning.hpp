#pragma once
// The warnings a driver prints for a solve that ran to its end but fits nothing:
// its relative residual lies above --residual-tol. The stopping rule alone
// cannot tell: on data far from the solver's scale the first, heavily damped
// sweep barely moves and already passes the eps test.

#include <string>

namespace velmora {

// kappa, the factor that brings a problem to the solver's scale (1 there), is
// "far" beyond this ratio either way: the energy E|x|^2 is then off by more
// than four from 2/n, where the solver's absolute start often stops after a
// sweep or diverges. The hint is given only for a solve that already fits
// nothing, so a generous bound costs no false alarm on a good fit.
inline constexpr double far_scale_ratio = 2;

bool scale_far_from_solver(double kappa);

// How a message names the options it speaks of: the programs' command line, or
// the keywords of the Python module.
struct OptionNames {
    const char* residual_tol;
    const char* normalize;
};
inline constexpr OptionNames command_line_names{"--residual-tol", "--normalize"};

// "relative residual R after S sweeps is above --residual-tol T; nothing may
// have been recovered", with a hint at --normalize when asked.
std::string misfit_text(double residual, int sweeps, double tol, bool suggest_normalize,
                        const OptionNames& names = command_line_names);

// "<file>: warning: " and misfit_text.
std::string misfit_warning(const std::string& file, double residual, int sweeps, double tol,
                           bool suggest_normalize);

// The same for a calibration: how many of its rows lie above the tolerance.
std::string misfit_rows_warning(const std::string& file, int misfit, int rows, double tol,
                                bool suggest_normalize);

}  // namespace velmora
