#pragma once
// What a worker keeps while its rows arrive (every schedule with --schedule
// dynamic, --progress or --checkpoint): the worker's side of the row source.
// On the text files a row comes with its magnitudes and starting entries and
// goes back to the master once solved; on HDF5 (wr.local) the worker reads the
// rows it takes, keeps them once solved and writes them into the result.

#include "h5_rows.hpp"
#include "master_rows.hpp"

#include <complex>
#include <span>
#include <vector>

namespace velmora {

struct WorkerRows {
    const Problem* pb = nullptr;
    LocalRows* local = nullptr;    // on HDF5: the rows this rank takes
    std::vector<cplx> x;           // on the text files: the rows received, n entries each
    std::vector<double> y;         // and their magnitudes, p each
};

// The text source: assignments and blocks carry the rows' magnitudes.
bool worker_receives_rows(const WorkerRows& wr);

// wr.x and wr.y sized for a block of `rows` rows sent by the master (text source).
void size_received_block(WorkerRows& wr, int rows);

// Row `row` assigned with its n starting entries start and, on the text
// source, its p magnitudes y (on HDF5 read here): where it is solved.
RowSlot take_assigned_row(WorkerRows& wr, int row, std::span<const cplx> start,
                          std::span<const double> y);

// The block rows (increasing) assigned: on the text source received into
// received_block already, on HDF5 read now (one collective read, in which
// every rank takes part). Where they are solved, row after row.
RowSlot take_assigned_block(WorkerRows& wr, std::span<const int> rows);

}  // namespace velmora
