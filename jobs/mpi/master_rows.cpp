/*
 * Keeps the master's account of finished rows, whether they come from workers' messages or from
 * its own solves. Both paths meet in accept_row, which updates the tallies, feeds the checkpoint
 * and runs the periodic work. The remaining functions hide where rows live: in the master's full
 * matrix for a text source, or with the rank that took them when src.local is set. With grouped
 * rows and a checkpoint, count_groups must run before the first row is accepted.
 */
#include "master_rows.hpp"

#include "calibration_job.hpp"
#include "master_finish.hpp"
#include "mpi_job.hpp"
#include "signals.hpp"
#include "solve_block.hpp"

#include <algorithm>
#include <ctime>
#include <mpi.h>
#include <string>
#include <time.h>

namespace velmora {

// One double for the row index, a record of fixed width, then real and imaginary parts: n = 3 adds
// 6 doubles. The record has the learned width whatever the options, so the length depends on n
// alone.
std::size_t row_message_doubles(int n)
{
    return 1 + learned_record_doubles + entries(2, n);
}

// Does not look whether the row is done already: a second call for the same row would count it
// twice, so callers must rule that out.
void keep_row(MasterRows& mr, int row, const RowRecord& r)
{
    const std::size_t k = static_cast<std::size_t>(row);
    mr.rec[k] = r;
    mr.done[k] = 1;
    ++mr.counts.done;
    mr.counts.failed += r.status == RowStatus::fail ? 1 : 0;
    mr.counts.misfit += r.status == RowStatus::misfit ? 1 : 0;
}

namespace {

void append_row(MasterRows& mr, int row, const RowRecord& r, std::span<const cplx> x)
{
    const int rd = record_doubles(mr.job->ro.learn);
    mr.packed.resize(static_cast<std::size_t>(rd));
    pack_record(r, mr.packed.data(), rd);
    append_checkpoint_row(mr.ckpt, row, x, mr.packed);
}

}  // namespace

void count_groups(MasterRows& mr, std::span<const int> todo)
{
    if (mr.group_rows <= 0)
        return;
    const int m = mr.pb->m;
    mr.group_left.assign(static_cast<std::size_t>((m + mr.group_rows - 1) / mr.group_rows), 0);
    for (const int row : todo)
        ++mr.group_left[static_cast<std::size_t>(row / mr.group_rows)];
}

void accept_row(MasterRows& mr, int row, const RowRecord& r, std::span<const cplx> x)
{
    keep_row(mr, row, r);
    if (mr.checkpointing && mr.group_rows <= 0) {
        append_row(mr, row, r, x);
        cleanup_note_count(mr.counts.done);
    } else if (mr.checkpointing) {
        const int g = row / mr.group_rows;
        // Rows wait in memory until their group is complete, then go to the checkpoint together:
        // in a group of 4, three are held and the fourth writes all four. The values are copied
        // because x may view a buffer that the next row overwrites.
        if (--mr.group_left[static_cast<std::size_t>(g)] > 0) {
            mr.held[g].push_back(HeldRow{row, r, std::vector<cplx>(x.begin(), x.end())});
        } else {
            for (const HeldRow& h : mr.held[g])
                append_row(mr, h.row, h.r, h.x);
            append_row(mr, row, r, x);
            mr.held.erase(g);
            // Rows of other groups still held are done but not in the file, so the count shown on
            // a signal leaves them out: 10 done with 3 waiting gives 7.
            std::size_t waiting = 0;
            for (const auto& [group, rows] : mr.held)
                waiting += rows.size();
            cleanup_note_count(mr.counts.done - static_cast<int>(waiting));
        }
    }
    tick(mr);
}

void tick(MasterRows& mr)
{
    tick_progress(mr.progress, mr.counts);
    if (mr.checkpointing)
        sync_checkpoint_if_due(mr.ckpt, std::time(nullptr), checkpoint_sync_period_s);
}

namespace {

// How long the master sleeps between looks for a message when it has nothing
// of its own to solve: short against any row, long enough to leave its core
// to the workers.
constexpr long idle_poll_ns = 500'000;

void take_row(MasterRows& mr, const MPI_Status& probed)
{
    const int n = mr.pb->n, sender = probed.MPI_SOURCE;
    const std::size_t want = row_message_doubles(n);
    mr.msg.resize(want);
    const int got = receive_probed(probed, MPI_DOUBLE, mr.msg.data(), static_cast<int>(want));
    if (got < 0 || static_cast<std::size_t>(got) != want)
        abort_job("rank " + std::to_string(sender) + " sent a row of " + std::to_string(got) +
                      " values instead of " + std::to_string(want) +
                      "; do all ranks read the same problem file?",
                  exit_input);
    const double index = mr.msg[0];
    // The range test comes first because it guards the index into done, and its negated form also
    // rejects NaN. Refusing a row already done keeps the tallies from counting it twice.
    if (!(index >= 0 && index < mr.pb->m) || mr.done[static_cast<std::size_t>(index)])
        abort_job("rank " + std::to_string(sender) + " returned row " + std::to_string(index) +
                      ", which it was not given",
                  exit_input);
    const int row = static_cast<int>(index);
    const RowRecord r = unpack_record(mr.msg.data() + 1, learned_record_doubles);
    const double* x = mr.msg.data() + 1 + learned_record_doubles;
    const std::span<cplx> to = returned_slot(mr, row);
    for (int j = 0; j < n; ++j)
        to[static_cast<std::size_t>(j)] = cplx{x[2 * j], x[2 * j + 1]};
    accept_row(mr, row, r, to);
}

}  // namespace

// Returns the rank whose row was accepted, or -1 when none is pending and wait is false. It polls
// instead of blocking in a receive so that progress lines and checkpoint syncs go on while no row
// arrives.
int receive_row(MasterRows& mr, bool wait)
{
    for (;;) {
        int flag = 0;
        MPI_Status st;
        MPI_Iprobe(MPI_ANY_SOURCE, tag_row_done, MPI_COMM_WORLD, &flag, &st);
        if (flag) {
            take_row(mr, st);
            return st.MPI_SOURCE;
        }
        if (!wait)
            return -1;
        tick(mr);
        const timespec ts{0, idle_poll_ns};
        nanosleep(&ts, nullptr);
    }
}

void solve_on_master(MasterRows& mr, std::span<const int> rows, const std::function<void(int)>& take,
                     const std::function<void()>& service)
{
    solve_taken_rows(*mr.job, mr.src, rows, take,
                     [&](std::size_t k, const RowRecord& r, std::span<const cplx> x) {
                         // The solver reports k, the position within rows, which is mapped back to
                         // the row number here.
                         accept_row(mr, rows[k], r, x);
                     },
                     service);
}

bool master_holds_rows(const MasterRows& mr) { return text_source(mr.src); }

std::uint64_t magnitudes_digest_of(const MasterRows& mr)
{
    return mr.src.local ? mr.src.local->y_digest : magnitudes_digest(mr.pb->y);
}

int far_rows_of(const MasterRows& mr)
{
    const Problem& pb = *mr.pb;
    return mr.src.local ? static_cast<int>(mr.src.local->far_rows)
                        : count_far_rows(pb.n, pb.nnz, pb.p, pb.y);
}

// With a local source the span views mr.start, which the next call overwrites, so it must be used
// before then.
std::span<const cplx> start_of(MasterRows& mr, int row)
{
    if (master_holds_rows(mr))
        return slot_of(mr.src, row).x;
    mr.start.resize(static_cast<std::size_t>(mr.pb->n));
    draw_start_row(mr.src.local->start, static_cast<std::uint64_t>(row), mr.start);
    return mr.start;
}

void take_own_row(MasterRows& mr, int row)
{
    if (!master_holds_rows(mr))
        take_local_row(*mr.src.local, *mr.pb, row, {});
}

// The read behind a local block is collective, so this must be called even when rows is empty, or
// the other ranks would wait.
void take_own_block(MasterRows& mr, std::span<const int> rows)
{
    if (!master_holds_rows(mr))
        take_local_block(*mr.src.local, *mr.pb, rows);
}

// With a local source each row shares the one buffer row_x, so its values last only until the next
// call; otherwise the span is the row's place in the result itself.
std::span<cplx> returned_slot(MasterRows& mr, int row)
{
    if (master_holds_rows(mr))
        return slot_of(mr.src, row).x;
    mr.row_x.resize(static_cast<std::size_t>(mr.pb->n));
    return mr.row_x;
}

void take_local_row(LocalRows& l, const Problem& pb, int row, std::span<const cplx> start)
{
    try {
        // This is the overload for LocalRows, not the message handler above. A failed read ends
        // the whole job, as other ranks may be waiting for this one.
        take_row(l, pb, row, start);
    } catch (const input_error& e) {
        abort_job(e.what(), exit_input);
    }
}

void take_local_block(LocalRows& l, const Problem& pb, std::span<const int> rows)
{
    try {
        take_block(l, pb, rows);
    } catch (const input_error& e) {
        abort_job(e.what(), exit_input);
    }
}

// The layout must match what take_row unpacks: for n = 2 the record is followed by re0, im0, re1,
// im1.
void send_row(int n, int row, const RowRecord& r, std::span<const cplx> x)
{
    std::vector<double> msg(row_message_doubles(n));
    msg[0] = row;
    pack_record(r, msg.data() + 1, learned_record_doubles);
    double* out = msg.data() + 1 + learned_record_doubles;
    for (int j = 0; j < n; ++j) {
        out[2 * j] = x[static_cast<std::size_t>(j)].real();
        out[2 * j + 1] = x[static_cast<std::size_t>(j)].imag();
    }
    MPI_Send(msg.data(), static_cast<int>(msg.size()), MPI_DOUBLE, root_process, tag_row_done,
             MPI_COMM_WORLD);
}

}  // namespace velmora
