#pragma once
// A worker's side of the row source (every schedule with --schedule dynamic,
// --progress or --checkpoint). On the text files a row comes with its
// magnitudes and starting entries and goes back to the master once solved; on
// HDF5 the worker reads the rows it takes, keeps them once solved and writes
// them into the result.

#include "row_source.hpp"

#include <complex>
#include <span>

namespace velmora {

// wr.x and wr.y sized for a block of `rows` rows sent by the master (text source).
void size_received_block(RowSource& wr, int rows);

// Row `row` assigned with its n starting entries start and, on the text
// source, its p magnitudes y (on HDF5 read here): where it is solved.
RowSlot take_assigned_row(RowSource& wr, int row, std::span<const std::complex<double>> start,
                          std::span<const double> y);

// The block rows (increasing) assigned: on the text source received into
// size_received_block's room already, on HDF5 read now (one collective read,
// in which every rank takes part). Where they are solved, row after row.
RowSlot take_assigned_block(RowSource& wr, std::span<const int> rows);

}  // namespace velmora
