/*
 * Turns raw 64-bit generator output into uniform draws and builds the yes/no and normal draws on
 * those, so the order of calls on a Sampler decides the values.
 */
#include "sampling.hpp"

#include <cmath>

namespace velmora {

void seed_sampler(Sampler& s, std::uint64_t seed, std::uint32_t stream)
{
    std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                      stream};
    s.gen.seed(seq);
    // A spare from the old stream would otherwise be the first normal of the new one.
    s.have_spare = false;
    s.spare = 0;
}

double uniform01(Sampler& s)
{
    return static_cast<double>(s.gen() >> 11) * 0x1.0p-53;
}

bool bernoulli(Sampler& s, double prob)
{
    return uniform01(s) < prob;
}

double normal(Sampler& s)
{
    if (s.have_spare) {
        s.have_spare = false;
        return s.spare;
    }
    double u, v, q;
    // q = 0 would take log(0); q >= 1 lies outside the unit disc.
    do {
        u = 2 * uniform01(s) - 1;
        v = 2 * uniform01(s) - 1;
        q = u * u + v * v;
    } while (q >= 1 || q == 0);
    // u = v = 0.5 gives q = 0.5 and f = 1.665, so both normals are 0.833.
    const double f = std::sqrt(-2 * std::log(q) / q);
    s.spare = v * f;
    s.have_spare = true;
    return u * f;
}

std::complex<double> circular_normal(Sampler& s, double var)
{
    const double sd = std::sqrt(var / 2);
    const double re = normal(s);
    const double im = normal(s);
    return {sd * re, sd * im};
}

}  // namespace velmora
