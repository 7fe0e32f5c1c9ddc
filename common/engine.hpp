#pragma once
// Which engine solves a job's rows: the sequential sweep (each unknown in turn,
// the programs' default and the only one whose results the recorded cases
// pin), or the block engine (many rows of one pattern at once, parallel GAMP on
// BLAS products).

namespace velmora {

enum class Engine { sequential, block };

// The block engine's slots when --block-rows is not given: measured, 16 rows
// keep the products near the library's GEMM rate without leaving slots empty
// at the end of a group.
inline constexpr int block_rows_default = 16;

}  // namespace velmora
