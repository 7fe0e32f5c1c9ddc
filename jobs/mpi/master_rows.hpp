#pragma once
// What the master keeps while rows arrive one at a time (every schedule with
// --schedule dynamic, --progress or --checkpoint): the whole matrix (on HDF5
// only its own rows, in src.local), the records, which rows are done, the
// progress line and the checkpoint.

#include "calibration_job.hpp"
#include "checkpoint_file.hpp"
#include "h5_rows.hpp"
#include "common.hpp"
#include "progress.hpp"
#include "row_engine.hpp"
#include "row_source.hpp"
#include "solve_row.hpp"

#include <complex>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace velmora {

using cplx = std::complex<double>;

// A finished row whose checkpoint record waits for the rest of its group.
struct HeldRow {
    int row = 0;
    RowRecord r;
    std::vector<cplx> x;
};

struct MasterRows {
    const Problem* pb = nullptr;
    const RowJob* job = nullptr;
    RowSource src;                 // every row on the text files, the master's own on HDF5
    std::vector<RowRecord> rec;    // m
    std::vector<char> done;        // m
    ProgressCounts counts;
    Progress progress;
    bool checkpointing = false;
    CheckpointFile ckpt;
    std::vector<double> msg;       // one row message
    std::vector<double> packed;    // one packed record
    std::vector<cplx> row_x;       // one received row, on HDF5
    std::vector<cplx> start;       // one drawn starting row, on HDF5
    // Under the block engine (group_rows = its batch size G > 0) the checkpoint
    // takes a group's rows together once all of them are in: a resumed job then
    // solves whole groups, as an uninterrupted one does. group_left counts a
    // group's rows still to come in this run; held keeps the finished ones.
    int group_rows = 0;
    std::vector<int> group_left;
    std::map<int, std::vector<HeldRow>> held;
};

// Checkpoint syncs come at least this often while rows are being written: a
// crash of the machine loses at most about a minute of rows, and a row per
// fsync would cost far more on a network file system than the rows themselves.
inline constexpr long checkpoint_sync_period_s = 60;

// Doubles in a row message (tag_row_done): index, packed record (its learned
// values too, NaN where nothing is learned), n entries.
std::size_t row_message_doubles(int n);

// The master's side of the row source (row_source.hpp). On the text files it
// hands a row's magnitudes out with the row; on HDF5 every rank reads the rows
// it takes, draws their starts from the master's stream and keeps them once
// solved.

// The text source: the master holds every row (its magnitudes and
// mr.src.x), and assignments and blocks carry the rows' magnitudes.
bool master_holds_rows(const MasterRows& mr);

// Of all of y: magnitudes_digest, and the rows far from the solver's scale
// (count_far_rows); on HDF5 from the ranks' pass over y.
std::uint64_t magnitudes_digest_of(const MasterRows& mr);
int far_rows_of(const MasterRows& mr);

// Row `row`'s n starting entries for a worker's assignment (rows in
// increasing order), held by the text source or drawn into mr.start.
std::span<const cplx> start_of(MasterRows& mr, int row);

// The master's own rows, taken before it solves them: on HDF5 read (a block in
// one collective read, in which every rank takes part); the text source holds
// them already.
void take_own_row(MasterRows& mr, int row);
void take_own_block(MasterRows& mr, std::span<const int> rows);

// Where the n entries of row `row` go when a worker returns it: into mr.src.x, or
// on HDF5 (where the worker keeps and writes it) into a scratch row.
std::span<cplx> returned_slot(MasterRows& mr, int row);

// A row whose n entries are in place is finished: its record kept and counted.
void keep_row(MasterRows& mr, int row, const RowRecord& r);

// The same, and the row (its n entries x) written to the checkpoint: at once,
// or under the block engine with the last row of its group.
void accept_row(MasterRows& mr, int row, const RowRecord& r, std::span<const cplx> x);

// The groups of todo (rows still to solve, increasing) counted into
// mr.group_left, under the block engine.
void count_groups(MasterRows& mr, std::span<const int> todo);

// Takes in one finished row from a worker: the one waiting, if any (wait =
// false), or the next to arrive (wait = true; the progress line and checkpoint
// syncs go on meanwhile). Returns its sender, or -1 when none was waiting.
int receive_row(MasterRows& mr, bool wait);

// Progress line and checkpoint sync, when due.
void tick(MasterRows& mr);

// Solves the rows of one batch of mr.src (each taken by take(row), if given,
// as solve_taken_rows takes them) on the master, with service() called
// between sweeps, and accepts them. service must not draw from the random
// source or touch the rows being solved.
void solve_on_master(MasterRows& mr, std::span<const int> rows, const std::function<void(int)>& take,
                     const std::function<void()>& service);

// take_row and take_block on LocalRows, ending the job from
// this rank when its rows cannot be read.
void take_local_row(LocalRows& l, const Problem& pb, int row, std::span<const cplx> start);
void take_local_block(LocalRows& l, const Problem& pb, std::span<const int> rows);

// A worker's finished row, sent to the master.
void send_row(int n, int row, const RowRecord& r, std::span<const cplx> x);

}  // namespace velmora
