#include "start_rows.hpp"

#include "random.hpp"

#include <cmath>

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
