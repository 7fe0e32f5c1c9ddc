#pragma once
// Velmora_Calibration: recovers a complex matrix of m rows and n columns, row by
// row. Every row is an independent phase-retrieval problem probed with the same
// binary pattern of p probes (p magnitudes per row). It runs as an MPI job: rank 0
// (the master) reads the magnitudes, draws the whole starting matrix, hands
// contiguous blocks of rows to the other ranks (the workers), solves its own
// block, gathers the solved blocks and writes output<id>.txt.
//
// This header is free of MPI so that the row partition can be tested on its own.

#include <cstddef>
#include <vector>

namespace velmora {

// The larger of two doubles; b when they compare unordered (a NaN).
inline double max(double a, double b) { return a > b ? a : b; }

// Message tags. Messages 1-3 (block size, starting rows, magnitudes) go from
// the master to each worker under tag_block, in that order; the solved rows
// come back under tag_result, followed by two ints under tag_row_counts: how
// many of that worker's rows ended in "fail", and how many in "misfit". With
// --report each worker then sends its rows' records under tag_records, 5
// doubles a row. Every receive is sized with MPI_Probe before it is made.
inline constexpr int tag_block = 2001;
inline constexpr int tag_result = 2002;
inline constexpr int tag_row_counts = 2003;
inline constexpr int tag_records = 2004;

// Under --schedule dynamic, --progress or --checkpoint every finished row goes
// to the master on its own as soon as it is solved, under tag_row_done: one
// message of doubles, its row index, its packed report record, then its n
// entries (real part first). Under --schedule dynamic the master hands a worker
// one row at a time under tag_assign (doubles: row index, its n starting
// entries, its p magnitudes), and tag_stop (no data) when none is left. The
// static schedule in that mode sends each worker, after messages 1-3, the
// indices of its block's rows (ints, tag_block).
//
// On HDF5 files (--format h5) every rank reads its own magnitudes: a dynamic
// assignment then holds the row index and its n starting entries only, and
// the static schedule sends each worker its block size and row indices, not
// messages 2 and 3. Before a checkpoint is opened the ranks compute the digest
// of y in turn, each passing the saved digest stream to the next under
// tag_digest (bytes; the last rank's goes back to the master).
inline constexpr int tag_row_done = 2005;
inline constexpr int tag_assign = 2006;
inline constexpr int tag_stop = 2007;
inline constexpr int tag_digest = 2008;

inline constexpr int root_process = 0;

// Entries of rows rows of per_row values each, without int overflow.
inline std::size_t entries(int rows, int per_row)
{
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(per_row);
}

// Contiguous blocks of rows, in rank order: process k solves rows
// start_row[k] .. start_row[k] + num_rows[k] - 1. The master's block has
// round(avg) rows, worker k's ends at round((k + 1) avg) - 1, and the last
// block always ends at row m - 1. No block is empty and none is larger than
// max_rows_per_process, the master's receive buffer in rows.
struct RowPartition {
    int num_procs = 0;                // processes that get rows: min(processes, m)
    double avg_rows_per_process = 0;  // m / num_procs; 0 when m = 0
    int max_rows_per_process = 0;
    std::vector<int> start_row;       // num_procs slots
    std::vector<int> num_rows;        // num_procs slots
};

// Requires m >= 0 and processes >= 1. With m = 0 no process gets rows
// (num_procs = 0, empty blocks).
RowPartition partition_rows(int m, int processes);

}  // namespace velmora
