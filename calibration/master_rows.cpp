/*
 * Keeps the master's account of solved rows and moves a row from a worker to the master as a
 * single message of doubles. A row that arrives through receive_row and one solved by
 * solve_on_master both end in accept_row, which records it, appends it to the checkpoint if there
 * is one, and updates the progress line. The row's unknowns must be in mr.h by then, because the
 * checkpoint record is taken from there.
 */
#include "master_rows.hpp"

#include "Velmora_Calibration.hpp"
#include "mpi_job.hpp"
#include "solve_block.hpp"

#include <algorithm>
#include <ctime>
#include <mpi.h>
#include <string>
#include <time.h>

// Both factors are widened before the product: 50000 rows of 50000 entries are 2.5e9, too many for
// an int.
std::size_t entries(int rows, int per_row)
{
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(per_row);
}

// One double for the row index, then the packed record, then n complex unknowns as 2n doubles.
// send_row and take_row both rely on this order.
std::size_t row_message_doubles(int n)
{
    return 1 + row_record_doubles + entries(2, n);
}

// A failed or misfit row counts as done too. Calling this twice for one row would count it twice
// and end the master's wait early.
void keep_row(MasterRows& mr, int row, const RowRecord& r)
{
    const std::size_t k = static_cast<std::size_t>(row);
    mr.rec[k] = r;
    mr.done[k] = 1;
    ++mr.counts.done;
    mr.counts.failed += r.status == RowStatus::fail ? 1 : 0;
    mr.counts.misfit += r.status == RowStatus::misfit ? 1 : 0;
}

void accept_row(MasterRows& mr, int row, const RowRecord& r)
{
    keep_row(mr, row, r);
    if (mr.checkpointing) {
        mr.packed.resize(row_record_doubles);
        pack_record(r, mr.packed.data());
        const int n = mr.pb->n;
        append_checkpoint_row(mr.ckpt, row, std::span<const cplx>(mr.h).subspan(entries(row, n), n),
                              mr.packed);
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
    int got = 0;
    MPI_Get_count(&probed, MPI_DOUBLE, &got);
    const std::size_t want = row_message_doubles(n);
    if (got < 0 || static_cast<std::size_t>(got) != want)
        abort_job("rank " + std::to_string(sender) + " sent a row of " + std::to_string(got) +
                      " values instead of " + std::to_string(want) +
                      "; do all ranks read the same problem file?",
                  exit_input);
    mr.msg.resize(want);
    // Naming the probed sender and tag makes this receive take the message whose length was just
    // checked.
    MPI_Recv(mr.msg.data(), got, MPI_DOUBLE, sender, tag_row_done, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    const double index = mr.msg[0];
    // The negated comparison also refuses a NaN. The range is tested before the index is used on
    // done, which in turn catches a row returned twice.
    if (!(index >= 0 && index < mr.pb->m) || mr.done[static_cast<std::size_t>(index)])
        abort_job("rank " + std::to_string(sender) + " returned row " + std::to_string(index) +
                      ", which it was not given",
                  exit_input);
    const int row = static_cast<int>(index);
    const RowRecord r = unpack_record(mr.msg.data() + 1);
    const double* x = mr.msg.data() + 1 + row_record_doubles;
    for (int j = 0; j < n; ++j)
        mr.h[entries(row, n) + static_cast<std::size_t>(j)] = cplx{x[2 * j], x[2 * j + 1]};
    accept_row(mr, row, r);
}

}  // namespace

// Takes in at most one row and returns its sender, or -1 if none has arrived and wait is false. It
// probes instead of blocking in a receive, so that progress and checkpoint syncs go on during a
// long wait.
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

// Solves in place: the row's part of mr.h holds the start on entry and the solution afterwards.
// service runs between sweeps, which lets the master take in workers' rows during a long solve.
void solve_on_master(MasterRows& mr, int row, const std::function<void()>& service)
{
    const Problem& pb = *mr.pb;
    const RowRecord r = solve_matrix_row(
        pb, mr.ro, row, std::span<const double>(pb.y).subspan(entries(row, pb.p), static_cast<std::size_t>(pb.p)),
        std::span<cplx>(mr.h).subspan(entries(row, pb.n), static_cast<std::size_t>(pb.n)), service);
    accept_row(mr, row, r);
}

void send_row(int n, int row, const RowRecord& r, std::span<const cplx> x)
{
    std::vector<double> msg(row_message_doubles(n));
    // A double holds every 32-bit int exactly, so the index survives the trip in a message of
    // doubles.
    msg[0] = row;
    pack_record(r, msg.data() + 1);
    double* out = msg.data() + 1 + row_record_doubles;
    for (int j = 0; j < n; ++j) {
        out[2 * j] = x[static_cast<std::size_t>(j)].real();
        out[2 * j + 1] = x[static_cast<std::size_t>(j)].imag();
    }
    MPI_Send(msg.data(), static_cast<int>(msg.size()), MPI_DOUBLE, root_process, tag_row_done,
             MPI_COMM_WORLD);
}
