#pragma once
// A binary pattern F (m rows, n columns, entries 0 or 1) in compressed columns:
// the ones of column i sit in rows ir[jc[i]] .. ir[jc[i+1] - 1]. A view: the
// arrays belong to the caller and must outlive every use of it. jc holds n + 1
// starts from 0 to nnz, and every ir lies in 0 .. m-1 (the readers check both).

#include <span>

namespace velmora {

struct PatternView {
    int n = 0;  // columns: unknowns
    int m = 0;  // rows: measurements
    std::span<const int> jc;
    std::span<const int> ir;
};

}  // namespace velmora
