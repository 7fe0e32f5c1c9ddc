#include "settings.hpp"

#include <charconv>

namespace velmora {

namespace {

// The shortest text that reads back as v: six digits would show a rho of
// 1.0000001 as "found 1", a value the check accepts.
std::string shown_real(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The readers have always reported rho first, then delta, xv and vnf, so a file
// with several faults keeps its message; settings of range any are left out.
constexpr std::array<int, 4> check_order{1, 0, 3, 8};

}  // namespace

std::string setting_fault(const SettingRule& rule, double v)
{
    // NaN fails every test below.
    const std::string name = rule.name;
    switch (rule.range) {
    case SettingRange::any:
        return "";
    case SettingRange::at_least_zero:
        return v >= 0 ? "" : name + ": must be a number >= 0, found " + shown_real(v);
    case SettingRange::unit_interval:
        return v >= 0 && v <= 1 ? "" : name + ": must lie in [0, 1], found " + shown_real(v);
    }
    return "";
}

std::array<double, setting_count> setting_values(const SolverSettings& s)
{
    return {s.delta, s.p_prms[0], s.p_prms[1], s.p_prms[2], static_cast<double>(s.t_max),
            s.eps, static_cast<double>(s.disp), s.damp, s.vnf};
}

SolverSettings settings_from_values(const std::array<double, setting_count>& v)
{
    return SolverSettings{v[0], {v[1], v[2], v[3]}, static_cast<int>(v[4]), v[5],
                          static_cast<int>(v[6]), v[7], v[8]};
}

std::string settings_fault(const SolverSettings& s)
{
    const auto v = setting_values(s);
    for (const int k : check_order)
        if (std::string fault = setting_fault(setting_rules[k], v[k]); !fault.empty())
            return fault;
    return "";
}

}  // namespace velmora
