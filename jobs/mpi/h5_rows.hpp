#pragma once
// An HDF5 calibration's rows spread over the ranks: the collective steps the
// contiguous blocks and the long-run schedules share (a fault agreed by all
// ranks, one pass over y, the result written by every rank together), and the
// rows a rank takes one at a time under --schedule dynamic, --progress or
// --checkpoint: read from the problem file when taken, kept once solved.

#include "command_line.hpp"
#include "mpi_job.hpp"
#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "problem_file.hpp"
#include "start_rows.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// The master's string on every rank (collective).
std::string broadcast_string(std::string s);

// The m x n result written by all ranks together (collective): the master
// reserves the temporary beside output<id>.h5, every rank opens it, the
// master allocates its length on disk, write_mine(out) writes that rank's rows
// (each rank the same number of collective writes), then all flush, sync and
// close it, and the master checks its length on disk. Every status of every rank is agreed
// before the next step. True when every rank succeeded, with the temporary's
// name in tmp on the master; otherwise the fault has been printed once (naming
// output<id>.h5), the file closed on every rank and the temporary removed.
bool write_h5_rows_together(int m, int n, const RunOptions& opt, const H5Access& acc,
                            int my_rank, const std::function<void(H5ResultOutput&)>& write_mine,
                            std::string& tmp);

// One pass over all of y, each rank reading its block of the contiguous blocks
// in pieces of at most y_scan_bytes.
struct YScan {
    long long negatives = 0;   // magnitudes below zero, all rows
    long long far_rows = 0;    // rows far from the solver's scale (count_far_rows), all rows
    std::uint64_t digest = 0;  // with digest: magnitudes_digest of y in row order, on the master
};

// Bounds what the pass holds at a time: a whole row at least.
inline constexpr std::size_t y_scan_bytes = std::size_t{8} << 20;

// Collective. With digest the ranks take turns in rank order, each continuing
// the stream the rank before it left, so the value is the one a single
// process gets over all of y. A rank that cannot read its rows puts its line
// in fault and still passes the turn on (the digest is then void); the
// caller agrees on the faults.
YScan scan_y(H5ProblemInput& in, const Problem& pb, bool digest, int my_rank, int processes,
             std::string& fault);

// transfer(piece, first) over rows (increasing) cut into pieces of at most
// h5_row_set_runs runs, first being the piece's position in rows. With
// collective every rank makes as many transfers as the rank with the most
// pieces (the rest with an empty piece), and an exception thrown by one
// transfer is rethrown only after the last, so no rank is left waiting in a
// collective transfer.
void for_each_row_piece(std::span<const int> rows, bool collective,
                        const std::function<void(std::span<const int>, std::size_t)>& transfer);

// A rank's rows in a long-run HDF5 job.
struct LocalRows {
    H5ProblemInput* in = nullptr;
    H5Access acc;                           // the collective transfer
    StartStream start;                      // the master's starting rows, replayed
    long long far_rows = 0;                 // from scan_y
    std::uint64_t y_digest = 0;             // from scan_y, on the master
    std::vector<int> row;                   // the rows taken here, increasing
    std::vector<std::complex<double>> x;    // n entries a row taken
    std::vector<double> y;                  // p a row taken (block), or the last row's p
    bool block = false;                     // y holds every row taken
};

// The HDF5 row source of a long-run job (collective): one pass over y (with
// digest its digest too), the negative magnitudes warned of once, and the
// master's starting stream on every rank, in l (l.in = &in). False when a rank
// could not read its rows: its line has been printed once.
bool open_local_rows(H5ProblemInput& in, const Problem& pb, const H5Access& acc, bool digest,
                     const RunOptions& opt, int my_rank, int processes, LocalRows& l);

// Takes rows (increasing, after any taken before) as one block: their
// magnitudes in one collective read (every rank calls it, with no rows too)
// and their starting rows replayed. Throws input_error.
void take_block(LocalRows& l, const Problem& pb, std::span<const int> rows);

// Takes one row (after any taken before): its magnitudes read on their own by
// this rank, its starting row start (n entries) or, when start is empty,
// replayed. Throws input_error.
void take_row(LocalRows& l, const Problem& pb, int row, std::span<const std::complex<double>> start);

// The position of a taken row among those taken, and the offset of its
// magnitudes in l.y.
std::size_t local_slot(const LocalRows& l, int row);
std::ptrdiff_t local_y_offset(const LocalRows& l, int p, std::size_t slot);

}  // namespace velmora
