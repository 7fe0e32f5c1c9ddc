#pragma once
// The nine solver settings of a problem file, described once: their names in
// file order, their kinds, the values a solve can use and what a problem that
// leaves one out takes. They are held in the solver's own SolverSettings
// (solver_settings.hpp), so a file reads straight into what a solve takes. The
// readers and writers of every format, the problem digest, the ranks'
// agreement and the Python module walk this table, so every one of them names,
// orders and refuses a setting alike.

#include "solver_settings.hpp"

#include <array>
#include <optional>
#include <string>

namespace velmora {

// The solver settings the simulator writes, and a MATLAB problem takes for
// those it does not give.
inline constexpr int default_t_max = 3000;
inline constexpr double default_eps = 1e-8;
inline constexpr int default_disp = 0;
inline constexpr double default_damp = 0.97;
// A floored variance becomes 0.1 vnf: far below any variance of a signal drawn
// at the default scale (xv = 4/n), so a floor stands for "certain", not for a
// value of its own.
inline constexpr double default_vnf = 1e-10;

enum class SettingKind { real, integer };

// The values a setting can take: any (NaN and the infinities too; an integer's
// whole int range), a number >= 0, or a number in [0, 1].
enum class SettingRange { any, at_least_zero, unit_interval };

struct SettingRule {
    const char* name;
    SettingKind kind;
    SettingRange range;
    // What a problem that may leave the setting out (a MATLAB one) takes for
    // it; none for the noise and the prior, which every problem must give.
    std::optional<double> fallback = std::nullopt;
};

// rho is a probability; delta and xv are variances; vnf is the base of the
// variance floors, and a negative floor would hand the solver negative
// variances where it repairs them. The others carry no contradiction whatever
// their value (a NaN eps never stops, a damp outside [0, 1] extrapolates) and
// are taken as read.
inline constexpr int setting_count = 9;
inline constexpr std::array<SettingRule, setting_count> setting_rules{{
    {"delta", SettingKind::real, SettingRange::at_least_zero},
    {"rho", SettingKind::real, SettingRange::unit_interval},
    {"xm", SettingKind::real, SettingRange::any},
    {"xv", SettingKind::real, SettingRange::at_least_zero},
    {"t_max", SettingKind::integer, SettingRange::any, default_t_max},
    {"eps", SettingKind::real, SettingRange::any, default_eps},
    {"disp", SettingKind::integer, SettingRange::any, default_disp},
    {"damp", SettingKind::real, SettingRange::any, default_damp},
    {"vnf", SettingKind::real, SettingRange::at_least_zero, default_vnf},
}};

// "" when v is a value the setting can take, else what is wrong, naming it
// ("rho: must lie in [0, 1], found 2"), for a reader to prefix with the file.
std::string setting_fault(const SettingRule& rule, double v);

// The settings in file order, integers as doubles (exactly), and back (the
// integers' values must be whole and within an int's range).
std::array<double, setting_count> setting_values(const SolverSettings& s);
SolverSettings settings_from_values(const std::array<double, setting_count>& v);

// The first fault of s (see setting_fault), or "" when every value is sound.
std::string settings_fault(const SolverSettings& s);

}  // namespace velmora
