#pragma once
// The starting estimates of one block of rows, exactly as the master draws
// the whole m x n matrix: the same stream, replayed up to the block's first
// row, so that a rank needs no more than its own rows.

#include <complex>
#include <cstdint>
#include <span>

// After seed_random(seed) with the master's seed: x = rows first_row ..
// of the matrix draw_start(n, h) would draw (x.size() a multiple of n).
void draw_start_rows(int n, std::uint64_t first_row, std::span<std::complex<double>> x);
