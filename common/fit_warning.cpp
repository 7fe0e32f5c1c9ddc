/*
 * Turns a finished solve's residual, sweep count and tolerance into message text; nothing is
 * printed here. The single-solve warning only puts the file's name before misfit_text, while the
 * calibration warning counts rows and has its own wording. Both get the scale hint from
 * normalize_hint, and the caller decides through a flag whether it appears.
 */
#include "fit_warning.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace velmora {

namespace {

// The clause brings its own leading separator, so callers append it with a bare %s and nothing is
// left over when it is empty.
std::string normalize_hint(bool suggest, const OptionNames& names)
{
    return suggest ? std::string("; the magnitudes' scale is far from the solver's: try ") +
                         names.normalize
                   : "";
}

}  // namespace

bool scale_far_from_solver(double kappa)
{
    // With a ratio of 2, a kappa of 2 or 0.5 still counts as near, 2.1 or 0.4 as far. NaN,
    // infinity, zero and negative values give false, so they never raise the hint.
    return std::isfinite(kappa) && kappa > 0 &&
           (kappa > far_scale_ratio || kappa < 1 / far_scale_ratio);
}

std::string misfit_text(double residual, int sweeps, double tol, bool suggest_normalize,
                        const OptionNames& names)
{
    char buf[512];
    if (std::isnan(residual))
        // ||y|| = 0 (or y not finite): no fit can be judged within a tolerance.
        std::snprintf(buf, sizeof buf,
                      "the relative residual after %d sweeps cannot be computed (the magnitudes "
                      "have no finite, non-zero norm); nothing may have been recovered",
                      sweeps);
    else
        std::snprintf(buf, sizeof buf,
                      "relative residual %.3e after %d sweeps is above %s %g; nothing may have "
                      "been recovered%s",
                      residual, sweeps, names.residual_tol, tol,
                      normalize_hint(suggest_normalize, names).c_str());
    return buf;
}

std::string misfit_warning(const std::string& file, double residual, int sweeps, double tol,
                           bool suggest_normalize)
{
    return file + ": warning: " + misfit_text(residual, sweeps, tol, suggest_normalize);
}

std::string misfit_rows_warning(const std::string& file, int misfit, int rows, double tol,
                                bool suggest_normalize)
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%s: warning: %d of %d rows end with a relative residual above "
                  "--residual-tol %g (status misfit); they may not have been recovered%s",
                  file.c_str(), misfit, rows, tol,
                  normalize_hint(suggest_normalize, command_line_names).c_str());
    return buf;
}

}  // namespace velmora
