#pragma once
// The parameters a solve can learn from the data, as bits of a mask, and their
// names as the command line and the Python module give them.

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

inline constexpr unsigned learn_delta = 1u;
inline constexpr unsigned learn_rho = 2u;
inline constexpr unsigned learn_xv = 4u;
inline constexpr unsigned learn_all = learn_delta | learn_rho | learn_xv;

// Each parameter's bit and name, in the order learned values are kept in
// (delta, rho, xv: RowOutcome::learned, the report's columns).
inline constexpr std::array<std::pair<unsigned, const char*>, 3> learn_parameters{
    {{learn_delta, "delta"}, {learn_rho, "rho"}, {learn_xv, "xv"}}};

// "delta,rho,xv" (any non-empty subset, any order) or "all" into mask. Returns ""
// and sets mask, or one line naming what is wrong (mask unchanged).
std::string parse_learn(std::string_view text, unsigned& mask);

}  // namespace velmora
