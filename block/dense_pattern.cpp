/*
 * Expands a column-compressed pattern into a row-major array of doubles, whole or one band of rows
 * at a time.
 */
#include "dense_pattern.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace velmora {

void fill_dense_rows(const PatternView& F, int mu0, int mu1, std::span<double> a)
{
    const auto n = static_cast<std::size_t>(F.n);
    if (mu0 < 0 || mu1 < mu0 || mu1 > F.m || a.size() < static_cast<std::size_t>(mu1 - mu0) * n)
        throw std::invalid_argument("fill_dense_rows: rows outside the pattern or array too small");
    std::fill_n(a.begin(), static_cast<std::size_t>(mu1 - mu0) * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (int idx = F.jc[i]; idx < F.jc[i + 1]; ++idx) {
            const int mu = F.ir[static_cast<std::size_t>(idx)];
            // Row indices within a column need not be sorted, so each band scans every entry and
            // keeps its own. With mu0 = 4 and n = 10, row 5 of column 3 lands at 13.
            if (mu >= mu0 && mu < mu1)
                a[static_cast<std::size_t>(mu - mu0) * n + i] += 1;
        }
}

double pattern_density(const PatternView& F)
{
    const auto n = static_cast<std::size_t>(F.n), m = static_cast<std::size_t>(F.m);
    // An empty pattern gets density 0 instead of 0 / 0.
    return n * m > 0 ? static_cast<double>(F.jc[n]) / (static_cast<double>(m) * static_cast<double>(n)) : 0;
}

DensePattern dense_pattern(const PatternView& F)
{
    auto v = std::make_shared<std::vector<double>>(static_cast<std::size_t>(F.n) * static_cast<std::size_t>(F.m));
    fill_dense_rows(F, 0, F.m, *v);
    DensePattern P;
    P.n = F.n;
    P.m = F.m;
    P.mu_f = pattern_density(F);
    P.a = *v;
    // Moving the shared pointer leaves the vector's storage in place, so the span taken just
    // before stays valid.
    P.owner = std::move(v);
    return P;
}

}  // namespace velmora
