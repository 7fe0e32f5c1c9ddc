#pragma once
// The 0/1 pattern held once as dense doubles, the form GEMM takes.

#include "pattern_view.hpp"

#include <cstddef>
#include <memory>
#include <span>

namespace velmora {

// a[mu * n + i] counts the ones of F at row mu, column i (a row listed twice in
// a column counts 2, as the plain sweep's sums do); mu_f = nnz / (m n) is the
// density whose rank-one part mean removal takes out.
//
// The pattern views its array: the memory may be the process's own or one a
// node's processes share, and owner keeps it alive as long as any copy of the
// pattern is held (a shared one may still end earlier: see node_pattern.hpp).
struct DensePattern {
    int n = 0, m = 0;
    double mu_f = 0;
    std::span<const double> a;
    std::shared_ptr<const void> owner;
};

DensePattern dense_pattern(const PatternView& F);

// Rows mu0 .. mu1 - 1 of dense_pattern(F).a into a ((mu1 - mu0) x F.n, every
// value written), so that several processes can fill one array between them,
// each its own rows.
void fill_dense_rows(const PatternView& F, int mu0, int mu1, std::span<double> a);

// mu_f of F's dense pattern.
double pattern_density(const PatternView& F);

// Bytes of dense_pattern's array for n unknowns and m measurements.
inline double dense_pattern_bytes(double n, double m) { return n * m * sizeof(double); }

}  // namespace velmora
