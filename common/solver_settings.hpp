#pragma once
// What a solve is told besides its pattern, magnitudes and start: the nine
// settings of a problem file, in file order. The files hold this struct as
// they read it (settings.hpp describes each setting for the readers), so a
// setting reaches the sweep in the one form the file gives it.

#include <array>

namespace velmora {

struct SolverSettings {
    double delta = 0;                // measurement-noise variance
    std::array<double, 3> p_prms{};  // the prior's rho, xm, xv
    int t_max = 0;                   // largest number of sweeps
    double eps = 0;                  // a mean change below this stops the sweeps
    // Non-zero: the programs show a progress line per sweep (sweep_lines.hpp).
    // The solve reports every sweep to its sink either way.
    int disp = 0;
    double damp = 0;                 // weight of the previous sweep's sig and r (Damping)
    double vnf = 0;                  // floor base: a floored variance becomes 0.1 vnf
};

}  // namespace velmora
