#include "dense_pattern.hpp"

namespace velmora {

DensePattern dense_pattern(const PatternView& F)
{
    DensePattern P;
    P.n = F.n;
    P.m = F.m;
    const auto n = static_cast<std::size_t>(F.n), m = static_cast<std::size_t>(F.m);
    P.a.assign(n * m, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (int idx = F.jc[i]; idx < F.jc[i + 1]; ++idx)
            P.a[static_cast<std::size_t>(F.ir[static_cast<std::size_t>(idx)]) * n + i] += 1;
    P.mu_f = n * m > 0 ? static_cast<double>(F.jc[n]) / (static_cast<double>(m) * static_cast<double>(n)) : 0;
    return P;
}

}  // namespace velmora
