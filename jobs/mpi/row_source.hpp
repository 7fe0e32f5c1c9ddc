#pragma once
// Where a rank's rows are, whatever their origin: the one place a row's
// magnitudes y and unknowns x are found for the solver, on the master and on
// a worker, on the text files and on HDF5 alike. On the text files the master
// holds every row (y in pb.y, the starting matrix in x, which the results
// replace) and a worker the rows it was sent; on HDF5 (local) every rank the
// rows it took, read by itself.

#include "h5_rows.hpp"
#include "problem_file.hpp"

#include <complex>
#include <span>
#include <vector>

namespace velmora {

struct RowSource {
    const Problem* pb = nullptr;
    LocalRows* local = nullptr;            // on HDF5: the rows this rank took
    bool every_row = false;                // the text master: all m rows, y in pb.y
    std::vector<int> row;                  // on a text worker: the rows held, increasing
    std::vector<double> y;                 // and their magnitudes, p a row
    std::vector<std::complex<double>> x;   // the text rows' unknowns, n a row
};

// A row's p magnitudes and n unknowns.
struct RowSlot {
    std::span<const double> y;
    std::span<std::complex<double>> x;
};

// The text source: the master holds every row and sends them with their
// magnitudes; on HDF5 every rank reads its own.
bool text_source(const RowSource& s);

// Row `row`, which s holds (on HDF5 taken already).
RowSlot slot_of(RowSource& s, int row);

// Rows (increasing, held in a run, as a block is taken) in one piece: their
// magnitudes and unknowns row after row.
RowSlot slots_of(RowSource& s, std::span<const int> rows);

}  // namespace velmora
