#pragma once
// The problem digest: XXH3-64 over a problem's sizes, settings and pattern in a
// fixed binary form, so that two processes (or a checkpoint and a later run)
// can prove they hold the same problem without exchanging it. The form does not
// depend on the platform: every integer is written as 8 little-endian bytes,
// every real as the 8 little-endian bytes of its IEEE 754 bit pattern, in this
// order: layout (0 recovery, 1 calibration), m, n, p (0 in the recovery
// layout), nnz, delta, rho, xm, xv, t_max, eps, disp, damp, vnf, then jc and ir
// entry by entry. The magnitudes y are not part of it (see DigestStream).

#include "problem_file.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velmora {

std::uint64_t problem_digest(const Problem& pb, Layout layout);

// An incremental XXH3-64 over values fed in the same fixed form, for digests of
// data that arrive piece by piece (the magnitudes of a calibration in row order).
struct DigestStream {
    DigestStream();
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;
    void add(std::int64_t v);
    void add(double v);
    void add(std::span<const int> v);
    void add(std::span<const double> v);
    std::uint64_t digest() const;

    // The running state as bytes, for another process of the same build to
    // continue the same stream with restore (the digest of rows read by
    // several processes in row order, each adding its own).
    std::vector<unsigned char> save();
    // Throws std::invalid_argument when the bytes are not a saved state.
    void restore(std::span<const unsigned char> bytes);

  private:
    struct State;
    std::unique_ptr<State> st;
};

}  // namespace velmora
