#pragma once
// The 0/1 pattern held once as dense doubles, the form GEMM takes.

#include "pattern_view.hpp"

#include <cstddef>
#include <vector>

namespace velmora {

// a[mu * n + i] counts the ones of F at row mu, column i (a row listed twice in
// a column counts 2, as the plain sweep's sums do); mu_f = nnz / (m n) is the
// density whose rank-one part mean removal takes out.
struct DensePattern {
    int n = 0, m = 0;
    double mu_f = 0;
    std::vector<double> a;
};

DensePattern dense_pattern(const PatternView& F);

// Bytes of dense_pattern's array for n unknowns and m measurements.
inline double dense_pattern_bytes(double n, double m) { return n * m * sizeof(double); }

}  // namespace velmora
