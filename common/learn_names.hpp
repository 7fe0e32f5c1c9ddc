#pragma once
// The parameters a solve can learn from the data, as bits of a mask, and their
// names as the command line and the Python module give them.

#include <string>
#include <string_view>

namespace velmora {

inline constexpr unsigned learn_delta = 1u;
inline constexpr unsigned learn_rho = 2u;
inline constexpr unsigned learn_xv = 4u;
inline constexpr unsigned learn_all = learn_delta | learn_rho | learn_xv;

// "delta,rho,xv" (any non-empty subset, any order) or "all" into mask. Returns ""
// and sets mask, or one line naming what is wrong (mask unchanged).
std::string parse_learn(std::string_view text, unsigned& mask);

}  // namespace velmora
