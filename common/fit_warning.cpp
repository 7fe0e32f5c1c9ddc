#include "fit_warning.hpp"

#include <cmath>
#include <cstdio>

namespace {

const char* normalize_hint(bool suggest)
{
    return suggest ? "; the magnitudes' scale is far from the solver's: try --normalize" : "";
}

}  // namespace

bool scale_far_from_solver(double kappa)
{
    return std::isfinite(kappa) && kappa > 0 &&
           (kappa > far_scale_ratio || kappa < 1 / far_scale_ratio);
}

std::string misfit_warning(const std::string& file, double residual, int sweeps, double tol,
                           bool suggest_normalize)
{
    char buf[512];
    if (std::isnan(residual))
        // ||y|| = 0 (or y not finite): no fit can be judged within a tolerance.
        std::snprintf(buf, sizeof buf,
                      "%s: warning: the relative residual after %d sweeps cannot be computed "
                      "(the magnitudes have no finite, non-zero norm); nothing may have been "
                      "recovered",
                      file.c_str(), sweeps);
    else
        std::snprintf(buf, sizeof buf,
                      "%s: warning: relative residual %.3e after %d sweeps is above --residual-tol "
                      "%g; nothing may have been recovered%s",
                      file.c_str(), residual, sweeps, tol, normalize_hint(suggest_normalize));
    return buf;
}

std::string misfit_rows_warning(const std::string& file, int misfit, int rows, double tol,
                                bool suggest_normalize)
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%s: warning: %d of %d rows end with a relative residual above "
                  "--residual-tol %g (status misfit); they may not have been recovered%s",
                  file.c_str(), misfit, rows, tol, normalize_hint(suggest_normalize));
    return buf;
}
