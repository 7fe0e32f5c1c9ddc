// The channel and its Bessel ratio in SIMD lanes, compiled by Highway once per
// instruction set (foreach_target.h re-includes this file) and chosen at run time.
//
// Bit-identity with the scalar channel rests on three things: each lane does the
// scalar code's IEEE operations (+ - * / sqrt, compares, sign copies: all exact
// or correctly rounded) in its order; the build contracts nothing into fused
// multiply-adds (-ffp-contract=off; no MulAdd here); and where the scalar code
// branches, every lane's value comes from its own branch's operations, the other
// branches' results being discarded by blends. The ratio's four intervals share
// one division: the numerator and denominator of the lane's interval are blended
// first (x * (P/Q) below 18, 1 - P/Q above), which is the one division each
// interval's scalar form performs. Polynomials no lane needs are skipped.

// Built with VELMORA_NO_SIMD, only the scalar path exists and Highway is not
// needed (the build option VELMORA_SIMD=OFF, and the GSL-ratio yardstick).
#ifndef VELMORA_NO_SIMD
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "channel_batch.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>
#endif

#include "bessel_ratio.hpp"
#include "bessel_ratio_fit.hpp"
#include "channel_batch.hpp"
#include "cpr.hpp"
#include "ieee_arithmetic.hpp"
#include "modulus.hpp"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstring>

#ifndef VELMORA_NO_SIMD
HWY_BEFORE_NAMESPACE();
namespace velmora {
namespace channel_simd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#include "bessel_ratio_forms-inl.hpp"

template <class D, class V = hn::Vec<D>>
HWY_INLINE V ratio_lanes(D d, V x)
{
    using namespace bessel_ratio_fit;
    const auto k = [d](double c) { return hn::Set(d, c); };
    const V ax = hn::Abs(x);
    const auto in_low = ax <= k(low_end);
    const auto in_mid = ax <= k(mid_end);
    const auto in_high = ax < k(tail_start);
    // Beyond tail_start (and NaN, which fails every test): 1 - 0.5/|x|.
    V num = k(0.5), den = ax;
    if (!hn::AllFalse(d, hn::AndNot(in_mid, in_high))) {
        num = hn::IfThenElse(in_high, high_num(ax, k), num);
        den = hn::IfThenElse(in_high, high_den(ax, k), den);
    }
    if (!hn::AllFalse(d, in_mid)) {
        const V z = x * x;
        const V z2 = z * z;
        const V z4 = z2 * z2;
        if (!hn::AllFalse(d, hn::AndNot(in_low, in_mid))) {
            const V z8 = z4 * z4;
            num = hn::IfThenElse(in_mid, mid_poly(kMidP, z, z2, z4, z8, k), num);
            den = hn::IfThenElse(in_mid, mid_poly(kMidQ, z, z2, z4, z8, k), den);
        }
        if (!hn::AllFalse(d, in_low)) {
            num = hn::IfThenElse(in_low, low_poly(kLowP, z, z2, z4, k), num);
            den = hn::IfThenElse(in_low, low_poly(kLowQ, z, z2, z4, k), den);
        }
    }
    const V f = num / den;
    return hn::IfThenElse(in_mid, x * f, hn::CopySign(k(1.0) - f, x));
}

// Vectors per block of channel_block.
constexpr std::size_t block_vectors = 8;

// nv <= block_vectors vectors of measurements, o and g interleaved (re, im) as
// std::complex is. The work is split into three passes over the block (phi,
// then the ratio, then g and dg): one vector's channel is a long chain of
// dependent divisions, longer than the CPU can look ahead, while the vectors of
// a pass are independent and overlap. Each lane still does the scalar channel's
// operations in its order; only the interleaving of lanes changes.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void channel_block(D d, std::size_t nv, const double* y, const double* o,
                              const double* v, V delta, V vnf_floor, V ao_guard, double* g,
                              double* dg)
{
    const auto k = [d](double c) { return hn::Set(d, c); };
    const std::size_t N = hn::Lanes(d);
    constexpr std::size_t max_n = HWY_MAX_BYTES / sizeof(double);
    HWY_ALIGN double ph[block_vectors * max_n], ab[block_vectors * max_n],
        re[block_vectors * max_n], im[block_vectors * max_n], r0[block_vectors * max_n];
    for (std::size_t j = 0; j < nv; ++j) {
        const std::size_t at = j * N;
        V ore, oim;
        hn::LoadInterleaved2(d, o + 2 * at, ore, oim);
        V ao = hn::Sqrt(ore * ore + oim * oim);
        const auto small = ao < k(channel_o_guard);
        hn::Store(hn::IfThenElse(small, k(channel_o_guard), ore), d, re + at);
        hn::Store(hn::IfThenElse(small, hn::Zero(d), oim), d, im + at);
        ao = hn::IfThenElse(small, ao_guard, ao);
        hn::Store(ao, d, ab + at);
        hn::Store(k(2.0) * hn::LoadU(d, y + at) * ao / (delta + hn::LoadU(d, v + at)), d, ph + at);
    }
    for (std::size_t j = 0; j < nv; ++j) {
        const V phi = hn::Load(d, ph + j * N);
        hn::Store(hn::IfThenElse(phi == hn::Zero(d), k(1.0), ratio_lanes(d, phi)), d, r0 + j * N);
    }
    for (std::size_t j = 0; j < nv; ++j) {
        const std::size_t at = j * N;
        const V yv = hn::LoadU(d, y + at), vv = hn::LoadU(d, v + at), R0 = hn::Load(d, r0 + at);
        const V w = delta + vv;
        const V s = yv * R0 / hn::Load(d, ab + at) - k(1.0);
        hn::StoreInterleaved2((hn::Load(d, re + at) / w) * s, (hn::Load(d, im + at) / w) * s, d,
                              g + 2 * at);
        const V q = k(1.0) + delta / vv;
        V var = yv * yv * (k(1.0) - R0 * R0) / (q * q) + vv * delta / (vv + delta);
        var = hn::IfThenElse(var < k(channel_var_floor), vnf_floor, var);
        hn::StoreU((k(1.0) / vv) * (var / vv - k(1.0)), d, dg + at);
    }
}

void ChannelBatch(std::size_t count, const double* y, const std::complex<double>* o,
                  const double* v, double delta, double vnf, std::complex<double>* g, double* dg)
{
    const hn::ScalableTag<double> d;
    const std::size_t N = hn::Lanes(d);
    // The guard's modulus as the scalar channel computes it, not the constant itself.
    const double ao_guard = modulus({channel_o_guard, 0.0});
    const auto dl = hn::Set(d, delta), fl = hn::Set(d, 0.1 * vnf), ag = hn::Set(d, ao_guard);
    std::size_t i = 0;
    while (i + N <= count) {
        const std::size_t nv = std::min(block_vectors, (count - i) / N);
        channel_block(d, nv, y + i, reinterpret_cast<const double*>(o + i), v + i, dl, fl, ag,
                      reinterpret_cast<double*>(g + i), dg + i);
        i += nv * N;
    }
    for (; i < count; ++i)
        channel(y[i], o[i], v[i], delta, vnf, g[i], dg[i]);
}

// ChannelBatch over the measurements rows[0 .. count), a block at a time: the
// block's y, o, v are copied into the stack, its g, dg copied back. Short copy
// loops beside the division-bound passes let the CPU overlap the two.
void ChannelRows(std::size_t count, const int* rows, const double* y, const std::complex<double>* o,
                 const double* v, double delta, double vnf, std::complex<double>* g, double* dg)
{
    const hn::ScalableTag<double> d;
    const std::size_t N = hn::Lanes(d);
    const double ao_guard = modulus({channel_o_guard, 0.0});
    const auto dl = hn::Set(d, delta), fl = hn::Set(d, 0.1 * vnf), ag = hn::Set(d, ao_guard);
    constexpr std::size_t max_n = block_vectors * (HWY_MAX_BYTES / sizeof(double));
    HWY_ALIGN double by[max_n], bv[max_n], bdg[max_n], bo[2 * max_n], bg[2 * max_n];
    std::size_t i = 0;
    while (i + N <= count) {
        const std::size_t nv = std::min(block_vectors, (count - i) / N), n = nv * N;
        const int* r = rows + i;
        for (std::size_t k = 0; k < n; ++k) {
            const int mu = r[k];
            by[k] = y[mu];
            std::memcpy(bo + 2 * k, reinterpret_cast<const double*>(o + mu), 2 * sizeof(double));
            bv[k] = v[mu];
        }
        channel_block(d, nv, by, bo, bv, dl, fl, ag, bg, bdg);
        for (std::size_t k = 0; k < n; ++k) {
            const int mu = r[k];
            std::memcpy(reinterpret_cast<double*>(g + mu), bg + 2 * k, 2 * sizeof(double));
            dg[mu] = bdg[k];
        }
        i += n;
    }
    for (; i < count; ++i) {
        const int mu = rows[i];
        channel(y[mu], o[mu], v[mu], delta, vnf, g[mu], dg[mu]);
    }
}

void RatioBatch(std::size_t count, const double* x, double* r)
{
    const hn::ScalableTag<double> d;
    const std::size_t N = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + N <= count; i += N)
        hn::StoreU(ratio_lanes(d, hn::LoadU(d, x + i)), d, r + i);
    for (; i < count; ++i)
        r[i] = bessel_ratio(x[i]);
}

}  // namespace HWY_NAMESPACE
}  // namespace channel_simd
}  // namespace velmora
HWY_AFTER_NAMESPACE();
#endif  // VELMORA_NO_SIMD

#if defined(VELMORA_NO_SIMD) || HWY_ONCE

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace velmora {

#ifndef VELMORA_NO_SIMD
namespace channel_simd {
HWY_EXPORT(ChannelBatch);
HWY_EXPORT(ChannelRows);
HWY_EXPORT(RatioBatch);
}  // namespace channel_simd
#endif

namespace {

using cplx = std::complex<double>;
using ChannelFn = void (*)(std::size_t, const double*, const cplx*, const double*, double, double,
                           cplx*, double*);
using RowsFn = void (*)(std::size_t, const int*, const double*, const cplx*, const double*, double,
                        double, cplx*, double*);
using RatioFn = void (*)(std::size_t, const double*, double*);

struct Path {
    std::string name;
    ChannelFn channel = nullptr;  // nullptr: the scalar channel, no copies
    RowsFn rows = nullptr;
    RatioFn ratio = nullptr;
};

void scalar_channel_batch(std::size_t count, const double* y, const cplx* o, const double* v,
                          double delta, double vnf, cplx* g, double* dg)
{
    for (std::size_t i = 0; i < count; ++i)
        channel(y[i], o[i], v[i], delta, vnf, g[i], dg[i]);
}

void scalar_ratio_batch(std::size_t count, const double* x, double* r)
{
    for (std::size_t i = 0; i < count; ++i)
        r[i] = bessel_ratio(x[i]);
}

#ifndef VELMORA_NO_SIMD
// Highway's target name in lower case, except: its AVX3 is AVX-512 (F, BW, DQ,
// VL); its fallback (SCALAR, one lane, or EMU128) is named on x86-64 after the
// baseline it is compiled for, SSE2, and elsewhere kept apart from the plain
// channel's "scalar".
std::string target_name(std::int64_t target)
{
    std::string s = hwy::TargetName(target);
    for (char& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (s.rfind("avx3", 0) == 0)
        s.replace(0, 4, "avx512");
    if (target == HWY_SCALAR || target == HWY_EMU128)
        s = HWY_ARCH_X86_64 ? "sse2" : "hwy_" + s;
    return s;
}

Path highway_path(std::int64_t target)
{
    std::size_t index = 0;
#if (HWY_TARGETS & (HWY_TARGETS - 1)) != 0
    // The dispatch table's slot for this one target, without touching the
    // process-wide choice that HWY_DYNAMIC_DISPATCH keeps.
    hwy::ChosenTarget chosen;
    chosen.Update(target);
    index = chosen.GetIndex();
#endif
    return {target_name(target), channel_simd::HWY_DISPATCH_TABLE(ChannelBatch)[index],
            channel_simd::HWY_DISPATCH_TABLE(ChannelRows)[index],
            channel_simd::HWY_DISPATCH_TABLE(RatioBatch)[index]};
}

#endif  // VELMORA_NO_SIMD

// Highway's targets this CPU runs, best (lowest bit) first, then the scalar channel.
std::vector<Path> runnable_paths()
{
    std::vector<Path> out;
#ifndef VELMORA_NO_SIMD
    for (std::int64_t t = hwy::SupportedTargets() & HWY_TARGETS; t != 0; t &= t - 1)
        out.push_back(highway_path(t & -t));
#endif
    out.push_back({"scalar", nullptr, nullptr, nullptr});
    return out;
}

const std::vector<Path>& runnable()
{
    static const std::vector<Path> paths = runnable_paths();
    return paths;
}

const Path* current = nullptr;

const Path* find_path(std::string_view name)
{
    for (const Path& p : runnable())
        if (p.name == name)
            return &p;
    return nullptr;
}

std::string join(const std::vector<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

const Path& selected()
{
    if (current == nullptr && !select_simd_path_from_env().empty())
        current = &runnable().front();
    return *current;
}

}  // namespace

void channel_batch(std::size_t count, const double* y, const cplx* o, const double* v,
                   double delta, double vnf, cplx* g, double* dg)
{
    const Path& p = selected();
    (p.channel ? p.channel : scalar_channel_batch)(count, y, o, v, delta, vnf, g, dg);
}

void bessel_ratio_batch(std::size_t count, const double* x, double* r)
{
    const Path& p = selected();
    (p.ratio ? p.ratio : scalar_ratio_batch)(count, x, r);
}

void channel_rows(std::span<const int> rows, const double* y, const cplx* o, const double* v,
                  double delta, double vnf, cplx* g, double* dg)
{
    const Path& p = selected();
    if (p.rows) {
        p.rows(rows.size(), rows.data(), y, o, v, delta, vnf, g, dg);
        return;
    }
    for (const int mu : rows)
        channel(y[mu], o[mu], v[mu], delta, vnf, g[mu], dg[mu]);
}

std::vector<std::string> simd_paths()
{
    std::vector<std::string> names;
    for (const Path& p : runnable())
        names.push_back(p.name);
    return names;
}

std::vector<std::string> simd_paths_built()
{
    std::vector<std::string> names;
#ifndef VELMORA_NO_SIMD
    for (std::int64_t t = HWY_TARGETS; t != 0; t &= t - 1)
        names.push_back(target_name(t & -t));
#endif
    names.push_back("scalar");
    return names;
}

bool select_simd_path(std::string_view name)
{
    const Path* p = find_path(name);
    if (p)
        current = p;
    return p != nullptr;
}

std::string simd_path() { return selected().name; }

std::string select_simd_path_from_env()
{
    const char* value = std::getenv(simd_env_var);
    if (value == nullptr || *value == '\0') {
        current = &runnable().front();
        return "";
    }
    if (select_simd_path(value))
        return "";
    const std::string head = std::string(simd_env_var) + "=" + value + ": ";
    for (const std::string& n : simd_paths_built())
        if (n == value)
            return head + "this CPU cannot run it; choose one of " + join(simd_paths()) +
                   " (unset: the best of them)";
    return head + "unknown; choose one of " + join(simd_paths()) + " (unset: the best of them)";
}

}  // namespace velmora

#endif  // VELMORA_NO_SIMD || HWY_ONCE
