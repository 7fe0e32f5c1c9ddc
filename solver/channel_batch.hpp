#pragma once
// The channel over many measurements at once, in SIMD lanes where the CPU has
// them (Google Highway, instruction set chosen at run time). Every lane performs
// the scalar channel's operations in the same order, without fused
// multiply-adds, so each g and dg equals channel()'s to the last bit whatever
// the instruction set; a count that does not fill a vector ends in the scalar
// channel.

#include <complex>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// g[k], dg[k] = channel(y[k], o[k], v[k], delta, vnf, ...) for k < count.
// The outputs must not overlap the inputs.
void channel_batch(std::size_t count, const double* y, const std::complex<double>* o,
                   const double* v, double delta, double vnf, std::complex<double>* g, double* dg);

// r[k] = bessel_ratio(x[k]) for k < count, in the lanes channel_batch uses.
void bessel_ratio_batch(std::size_t count, const double* x, double* r);

// g[mu], dg[mu] = channel(y[mu], o[mu], v[mu], delta, vnf, ...) for every mu in
// rows, in lanes as channel_batch: each block of rows has its y, o, v copied
// into contiguous buffers and its g, dg copied back in order. A row listed
// twice gets the same values twice (the channel is a pure function of the final
// o and v), as the scalar refresh leaves it. On the scalar path no copy is made.
void channel_rows(std::span<const int> rows, const double* y, const std::complex<double>* o,
                  const double* v, double delta, double vnf, std::complex<double>* g, double* dg);

// The environment variable that selects the path (unset or empty: the best).
inline constexpr const char* simd_env_var = "VELMORA_SIMD";

// The paths this build can run on this CPU, best first; "scalar" (the plain
// channel, no SIMD) is always last.
std::vector<std::string> simd_paths();

// Every path this build knows, runnable here or not.
std::vector<std::string> simd_paths_built();

// Selects the path by name; returns false and changes nothing when the name is
// not one of simd_paths().
bool select_simd_path(std::string_view name);

// The name of the path channel_batch runs on now.
std::string simd_path();

// Selects the path named by VELMORA_SIMD (unset or empty: the best). Returns an
// empty string, or one line saying what is wrong with the value (nothing is
// selected then). Until a path is selected, the first batch takes VELMORA_SIMD's
// path if it is valid and the best one otherwise.
std::string select_simd_path_from_env();

}  // namespace velmora
