/*
 * Maps a block's two matrix products onto row-major cblas_dgemm calls that share P.a as one m x n
 * matrix, and hands out aligned work buffers.
 */
#include "block_products.hpp"

#include <cblas.h>

#include <cstdint>

namespace velmora {

void forward_product(const DensePattern& P, int rows, const double* X, double* Z)
{
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, P.m, P.n, 1.0, X, P.n, P.a.data(),
                P.n, 0.0, Z, P.m);
}

void back_product(const DensePattern& P, int rows, const double* G, double* R)
{
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, P.n, P.m, 1.0, G, P.m,
                P.a.data(), P.n, 0.0, R, P.n);
}

double* aligned_doubles(std::vector<double>& buf, std::size_t count)
{
    constexpr std::size_t align = 64;
    buf.assign(count + align / sizeof(double), 0.0);
    auto addr = reinterpret_cast<std::uintptr_t>(buf.data());
    // Rounds up within the 8 spare doubles: 16 bytes past a boundary moves on by 48. Reallocating
    // buf invalidates the returned pointer.
    addr = (addr + align - 1) / align * align;
    return reinterpret_cast<double*>(addr);
}

std::string blas_description()
{
    return std::string(openblas_get_config()) + ", kernel " + openblas_get_corename();
}

}  // namespace velmora
