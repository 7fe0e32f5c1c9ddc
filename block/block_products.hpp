#pragma once
// The two products of a block iteration, as real GEMMs on the dense pattern.
//
// A block of K rows keeps its complex vectors split into real and imaginary
// parts, stacked as 2K rows of doubles: row j holds the real parts of slot j,
// row K + j the imaginary ones. The pattern is real, so one GEMM of 2K rows
// gives both parts of every slot's product.
//
// Bits: OpenBLAS picks its kernels, and with them the order of each sum, from
// the product's shape and a row's position in it; the values of other rows
// never enter a row's result. So a slot's products are the same to the last bit
// whenever the shape (2K, n, m) and the slot are, whatever the other slots hold.

#include "dense_pattern.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace velmora {

// Z (rows x P.m) = X (rows x P.n) F^T: every F x of the block.
void forward_product(const DensePattern& P, int rows, const double* X, double* Z);

// R (rows x P.n) = G (rows x P.m) F: every F^T g of the block.
void back_product(const DensePattern& P, int rows, const double* G, double* R);

// The flops of one forward_product or back_product.
inline double product_flops(const DensePattern& P, int rows)
{
    return 2.0 * rows * static_cast<double>(P.n) * static_cast<double>(P.m);
}

// count doubles at a 64-byte boundary inside buf (resized to hold them): the
// kernels' loads then fall alike whatever the allocator returned.
double* aligned_doubles(std::vector<double>& buf, std::size_t count);

// The BLAS library and the kernel its CPU check chose (e.g. "OpenBLAS 0.3.21
// ... Haswell"), for reports of which kernel produced a run's bits.
std::string blas_description();

}  // namespace velmora
