/*
 * Advances a linear congruential generator and derives integers, shuffles, normal draws and
 * starting estimates from its 15-bit output, beside a clock that can be frozen and two numeric
 * helpers. Random values all come through rand_u15, which moves the source's state, so the order
 * of calls decides what each caller gets. Overloads without a source argument share process_source
 * and draw from one common sequence.
 */
#include "random.hpp"

#include "rand_int.hpp"

#include <cassert>
#include <cmath>
#include <complex>
#include <ctime>
#include <optional>
#include <utility>

namespace velmora {

namespace {

RandomSource process_source;
// Optional rather than a reserved number, so that 0 can be a frozen time too.
std::optional<std::uint32_t> frozen_clock;

}  // namespace

RandomSource& process_random() { return process_source; }

void seed_random(std::uint32_t s) { process_source.state = s; }

int rand_u15(RandomSource& src)
{
    // Unsigned arithmetic supplies the modulus by wrapping. State 1 becomes 1103527590, whose draw
    // is 16838.
    src.state = src.state * 1103515245u + 12345u;
    return static_cast<int>((src.state >> 16) & 0x7FFFu);
}

int rand_u15() { return rand_u15(process_source); }

std::uint32_t calendar_seconds() { return static_cast<std::uint32_t>(std::time(nullptr)); }

std::uint32_t current_time() { return frozen_clock ? *frozen_clock : calendar_seconds(); }

void freeze_clock(std::uint32_t s) { frozen_clock = s; }

int rand_int(RandomSource& src, int k)
{
    assert(k >= 1);
    // For k = 10 the divisor is 3277 and the largest draw gives 32767 / 3277 = 9. The + 1 keeps
    // the result below k, and the divisor nonzero once k exceeds 32767.
    return rand_u15(src) / (rand_max_15 / k + 1);
}

int rand_int(int k) { return rand_int(process_source, k); }

void sort_rand(int n, RandomSource& src, std::span<int> seq)
{
    assert(n <= static_cast<long>(seq.size()) || n <= 0);
    // Each step picks from the n - key entries not yet placed, itself included; the last entry has
    // no choice left, so it costs no draw.
    for (int key = 0; key < n - 1; ++key) {
        const int exchg = key + rand_int(src, n - key);
        std::swap(seq[key], seq[exchg]);
    }
}

void sort_rand(int n, std::span<int> seq) { sort_rand(n, process_source, seq); }

double gaussrand(RandomSource& src)
{
    double X;
    if (src.phase == 0) {
        // S = 0 would take log(0) and S >= 1 lies outside the unit disc: draw again.
        do {
            const double U1 = rand_u15(src) / 32767.0;
            const double U2 = rand_u15(src) / 32767.0;
            src.V1 = 2 * U1 - 1;
            src.V2 = 2 * U2 - 1;
            src.S = src.V1 * src.V1 + src.V2 * src.V2;
        } while (src.S >= 1 || src.S == 0);
        X = src.V1 * std::sqrt(-2 * std::log(src.S) / src.S);
    } else {
        X = src.V2 * std::sqrt(-2 * std::log(src.S) / src.S);
    }
    // V1, V2 and S stay in src for the partner draw, so a copied source resumes mid-pair
    // correctly.
    src.phase = 1 - src.phase;
    return X;
}

double gaussrand() { return gaussrand(process_source); }

double drand(double dMin, double dMax)
{
    // A draw of 32767 wraps to 0, so the largest fraction is 32766/32767.
    return dMin + (dMax - dMin) * (rand_u15() % 32767) / 32767.0;
}

double logsig(double x) { return 1 / (1 + std::exp(-x)); }

void project(std::span<const double> A, std::span<const double> x, std::span<double> b,
             int m, int n, int p)
{
    const auto M = static_cast<std::size_t>(m);
    if (p == n) {
        for (int i = 0; i < m; ++i)
            b[i] = 0;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j)
                b[i] += A[i + M * j] * x[j];
    } else {
        for (int i = 0; i < n; ++i)
            b[i] = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j)
                b[i] += A[j + M * i] * x[j];
    }
}

void draw_start_stream(int n, std::uint64_t at_row, std::uint64_t first_row, RandomSource& src,
                       std::span<std::complex<double>> x)
{
    assert(at_row <= first_row);
    if (at_row == 0)
        gaussrand(src);
    // The normal draws take a varying number of uniform draws each, so the
    // stream can only be skipped by drawing: two an entry.
    const std::uint64_t skip = 2 * (first_row - at_row) * static_cast<std::uint64_t>(n);
    // With n = 4, going from row 0 to row 3 drops 2 * 3 * 4 = 24 draws.
    for (std::uint64_t k = 0; k < skip; ++k)
        gaussrand(src);
    const double scale = std::sqrt(1.0 / n);
    for (auto& e : x) {
        const double A = gaussrand(src) * scale;
        const double B = gaussrand(src) * scale;
        e = {B, A};
    }
}

void draw_start(int n, RandomSource& src, std::span<std::complex<double>> x)
{
    draw_start_stream(n, 0, 0, src, x);
}

void draw_start(int n, std::span<std::complex<double>> x) { draw_start(n, process_source, x); }

}  // namespace velmora
