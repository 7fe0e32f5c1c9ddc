#pragma once
// The starting estimates of some rows, exactly as the master draws the whole
// m x n matrix: the same stream, replayed up to the rows wanted, so that a
// rank needs no more than its own rows.

#include "random.hpp"

#include <complex>
#include <cstdint>
#include <span>

namespace velmora {

// After seed_random(seed) with the master's seed: x = rows first_row ..
// of the matrix draw_start(n, h) would draw (x.size() a multiple of n).
void draw_start_rows(int n, std::uint64_t first_row, std::span<std::complex<double>> x);

// The master's stream of starting rows read forward: rows can be skipped but
// not gone back to. Its own generator, so that the solves in between (which
// reseed the process's) leave it where it was.
struct StartStream {
    RandomSource src;
    int n = 0;
    std::uint64_t next_row = 0;  // the row the stream stands before
};

// The stream of the master's seed, before row 0.
void start_stream(int n, std::uint32_t seed, StartStream& s);

// Row `row` (>= s.next_row) into x (n entries); the stream then stands before row + 1.
void draw_start_row(StartStream& s, std::uint64_t row, std::span<std::complex<double>> x);

}  // namespace velmora
