#include "random.hpp"

#include "rand_int.hpp"

#include <cassert>
#include <cmath>
#include <complex>
#include <ctime>
#include <optional>
#include <utility>

namespace {

RandomSource process_source;
std::optional<std::uint32_t> frozen_clock;

}  // namespace

void seed_random(std::uint32_t s) { process_source.state = s; }

int rand_u15(RandomSource& src)
{
    src.state = src.state * 1103515245u + 12345u;
    return static_cast<int>((src.state >> 16) & 0x7FFFu);
}

int rand_u15() { return rand_u15(process_source); }

std::uint32_t current_time()
{
    if (frozen_clock)
        return *frozen_clock;
    return static_cast<std::uint32_t>(std::time(nullptr));
}

void freeze_clock(std::uint32_t s) { frozen_clock = s; }

std::optional<std::uint32_t> clock_setting() { return frozen_clock; }

void set_clock(std::optional<std::uint32_t> s) { frozen_clock = s; }

int rand_int(int k)
{
    assert(k >= 1);
    return rand_u15() / (rand_max_15 / k + 1);
}

void sort_rand(int n, std::span<int> seq)
{
    assert(n <= static_cast<long>(seq.size()) || n <= 0);
    for (int key = 0; key < n - 1; ++key) {
        const int exchg = key + rand_int(n - key);
        std::swap(seq[key], seq[exchg]);
    }
}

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
    src.phase = 1 - src.phase;
    return X;
}

double gaussrand() { return gaussrand(process_source); }

void draw_start(int n, RandomSource& src, std::span<std::complex<double>> x)
{
    gaussrand(src);
    const double scale = std::sqrt(1.0 / n);
    for (std::size_t j = 0; j < x.size(); ++j) {
        const double A = gaussrand(src) * scale;
        const double B = gaussrand(src) * scale;
        x[j] = {B, A};
    }
}

void draw_start(int n, std::span<std::complex<double>> x) { draw_start(n, process_source, x); }
