#pragma once
// The simulator's random draws, kept apart from the solver's 15-bit source.
//
// std::mt19937_64 and std::seed_seq are defined bit for bit by the C++
// standard; the library distributions are not, so the draws below are built on
// the raw 64-bit output and a seed gives the same problem with every compiler.

#include <complex>
#include <cstdint>
#include <random>

namespace velmora {

struct Sampler {
    std::mt19937_64 gen;
    bool have_spare = false;  // the polar method yields normals in pairs
    double spare = 0;
};

// Independent streams from one user seed: stream 1 for the pattern, 2 for the
// signal, 3 for the noise, so that changing one part of a problem (the noise
// level, say) leaves the others as they were.
void seed_sampler(Sampler& s, std::uint64_t seed, std::uint32_t stream);

// Uniform on [0, 1) with 53 random bits.
double uniform01(Sampler& s);

// True with probability prob (prob <= 0: never, prob >= 1: always).
bool bernoulli(Sampler& s, double prob);

// Standard normal, Marsaglia's polar method.
double normal(Sampler& s);

// Circular complex Gaussian with mean 0 and E|z|^2 = var (var/2 per part).
std::complex<double> circular_normal(Sampler& s, double var);

}  // namespace velmora
