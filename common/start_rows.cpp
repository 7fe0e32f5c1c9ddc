/*
 * Draws rows of starting values through draw_start_stream, from either the process's generator or
 * a StartStream's own.
 */
#include "start_rows.hpp"

#include <cassert>

namespace velmora {

void draw_start_rows(int n, std::uint64_t first_row, std::span<std::complex<double>> x)
{
    draw_start_stream(n, 0, first_row, process_random(), x);
}

void start_stream(int n, std::uint32_t seed, StartStream& s)
{
    s = StartStream{};
    s.src.state = seed;
    s.n = n;
}

void draw_start_row(StartStream& s, std::uint64_t row, std::span<std::complex<double>> x)
{
    assert(x.size() == static_cast<std::size_t>(s.n));
    draw_start_stream(s.n, s.next_row, row, s.src, x);
    // Set only after the draw, which takes the old position as its starting point.
    s.next_row = row + 1;
}

}  // namespace velmora
