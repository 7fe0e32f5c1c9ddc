#pragma once
// The process-wide random source and what is drawn from it.
//
// The source is a 15-bit linear congruential generator, the same on every
// platform, so a run seeded with a fixed value is reproducible bit for bit:
//   state = state * 1103515245 + 12345 (mod 2^32),  draw = (state >> 16) & 0x7FFF.

#include <cstdint>
#include <complex>
#include <span>

namespace velmora {

inline constexpr int rand_max_15 = 32767;

// One generator with its normal-pair state. The process-wide source is one of
// these; restarts draw from private ones so that they never depend on what the
// process drew before.
struct RandomSource {
    std::uint32_t state = 1;
    double V1 = 0, V2 = 0, S = 0;
    int phase = 0;
};

int rand_u15(RandomSource& src);
double gaussrand(RandomSource& src);

// The starting stream every start is drawn from, src's draws as they come: one
// normal draw discarded, then entry after entry B + A i from the next two draws
// A, B, each times sqrt(1/n) (the second draw is the real part, each part has
// variance 1/n). Read as a matrix of n columns, its rows are the starting rows.
//
// Rows first_row .. of the stream into x (x.size() entries), src standing
// before row at_row <= first_row of it; at_row = 0 is the stream's start,
// before the discarded draw. The rows in between are drawn and dropped.
void draw_start_stream(int n, std::uint64_t at_row, std::uint64_t first_row, RandomSource& src,
                       std::span<std::complex<double>> x);

// The stream from its start: draw_start_stream(n, 0, 0, src, x).
void draw_start(int n, RandomSource& src, std::span<std::complex<double>> x);

// The process-wide source: what the programs draw their starts from and hand
// to every solve.
RandomSource& process_random();

// Sets the process-wide state = s (mod 2^32).
void seed_random(std::uint32_t s);

// One draw in 0 ... 32767.
int rand_u15();

// The calendar time in seconds (mod 2^32).
std::uint32_t calendar_seconds();

// The "current time" a program's seeding points read: calendar_seconds(),
// unless freeze_clock has fixed it (--seed), after which it always returns that value.
std::uint32_t current_time();
void freeze_clock(std::uint32_t s);

// Front-to-back Fisher-Yates shuffle of seq[0 .. n-1]; n <= 1 draws nothing.
void sort_rand(int n, RandomSource& src, std::span<int> seq);
void sort_rand(int n, std::span<int> seq);

// Standard normal draw, polar method. Values come in pairs: a call with phase 0
// draws a new pair, the next call returns its second member without drawing.
// Its state lives for the whole process; seeding does not reset it.
double gaussrand();

// dMin + (dMax - dMin) * (u mod 32767) / 32767.
double drand(double dMin, double dMax);

// Logistic sigmoid 1 / (1 + exp(-x)).
double logsig(double x);

// A is m x n, column-major (A[i + m*j]). With p == n, b[0..m-1] = A x;
// otherwise b[0..n-1] = A^T x.
void project(std::span<const double> A, std::span<const double> x, std::span<double> b,
             int m, int n, int p);

// The starting estimate of both programs: draw_start from the process-wide source.
void draw_start(int n, std::span<std::complex<double>> x);

}  // namespace velmora
