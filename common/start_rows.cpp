#include "start_rows.hpp"

#include <cassert>
#include <cmath>

namespace velmora {

void draw_start_rows(int n, std::uint64_t first_row, std::span<std::complex<double>> x)
{
    // The normal draws take a varying number of uniform draws each, so the
    // stream can only be skipped by drawing: two a matrix entry, and the one
    // discarded first.
    gaussrand();
    const std::uint64_t skip = 2 * first_row * static_cast<std::uint64_t>(n);
    for (std::uint64_t k = 0; k < skip; ++k)
        gaussrand();
    const double scale = std::sqrt(1.0 / n);
    for (auto& e : x) {
        const double A = gaussrand() * scale;
        const double B = gaussrand() * scale;
        e = {B, A};
    }
}

void start_stream(int n, std::uint32_t seed, StartStream& s)
{
    s = StartStream{};
    s.src.state = seed;
    s.n = n;
    gaussrand(s.src);
}

void draw_start_row(StartStream& s, std::uint64_t row, std::span<std::complex<double>> x)
{
    assert(row >= s.next_row && x.size() == static_cast<std::size_t>(s.n));
    const std::uint64_t skip = 2 * (row - s.next_row) * static_cast<std::uint64_t>(s.n);
    for (std::uint64_t k = 0; k < skip; ++k)
        gaussrand(s.src);
    const double scale = std::sqrt(1.0 / s.n);
    for (auto& e : x) {
        const double A = gaussrand(s.src) * scale;
        const double B = gaussrand(s.src) * scale;
        e = {B, A};
    }
    s.next_row = row + 1;
}

}  // namespace velmora
