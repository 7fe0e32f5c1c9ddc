// The on-demand schedule: the master hands each worker one row, and another
// each time a finished one comes back, until none is left. The master solves
// rows too and answers between its own sweeps, so a worker waits at most one
// of the master's sweeps for its next row. One row per hand-out keeps the
// tail short (no worker holds rows that an idle one could take); its cost is
// one small message each way per row, against a row's hundreds of sweeps.
// On HDF5 each rank reads the magnitudes of the rows it takes itself, one row
// at a time: one small independent read a row, as rare as the messages.
// Under the block engine a hand-out is one group of rows (those of the group
// still to solve) in one message, the rows one after another as a lone row
// goes. The master answers only between its own groups, so each worker holds
// two groups: it starts the next one the moment it has returned the last
// rows of the one before, and the master hands it a new one when it can.

#include "calibration_job.hpp"
#include "calibration_row_job.hpp"
#include "master_rows.hpp"
#include "mpi_job.hpp"
#include "schedules.hpp"
#include "solve_block.hpp"
#include "worker_rows.hpp"

#include <algorithm>
#include <deque>
#include <mpi.h>
#include <string>
#include <vector>

namespace velmora {

namespace {

// A row of an assignment: the row index, its n starting entries and, unless
// each rank reads its own, its p magnitudes.
std::size_t assignment_doubles(int n, int p, bool reads_own)
{
    return 1 + entries(2, n) + (reads_own ? 0 : static_cast<std::size_t>(p));
}

struct Dispatch {
    MasterRows* mr = nullptr;
    std::span<const int> todo;  // rows to hand out, in order
    std::size_t next = 0;       // first of todo not handed out yet
    int busy = 0;                        // hand-outs not returned whole
    std::vector<std::deque<int>> held;   // each worker's hand-outs: rows still to come back
    std::vector<char> stopped;           // workers sent tag_stop
    std::vector<double> out;             // one assignment message
};

// The rows of todo handed out next, as the engine's batches compose them.
std::span<const int> next_batch(const Dispatch& d)
{
    const int per = batch_rows(*d.mr->job);
    std::size_t end = d.next + 1;
    if (per > 0)
        while (end < d.todo.size() && d.todo[end] / per == d.todo[d.next] / per)
            ++end;
    return d.todo.subspan(d.next, end - d.next);
}

void hand_out(Dispatch& d, int worker)
{
    if (d.stopped[static_cast<std::size_t>(worker)])
        return;
    if (d.next == d.todo.size()) {
        MPI_Send(nullptr, 0, MPI_DOUBLE, worker, tag_stop, MPI_COMM_WORLD);
        d.stopped[static_cast<std::size_t>(worker)] = 1;
        return;
    }
    const Problem& pb = *d.mr->pb;
    const int n = pb.n, p = pb.p;
    const bool with_y = master_holds_rows(*d.mr);
    const std::span<const int> batch = next_batch(d);
    d.next += batch.size();
    const std::size_t per = assignment_doubles(n, p, !with_y);
    d.out.resize(per * batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const int row = batch[k];
        double* o = d.out.data() + k * per;
        o[0] = row;
        // Rows go out in increasing order, so the master's stream of starting
        // rows only moves forward, whoever solves them.
        const std::span<const cplx> x = start_of(*d.mr, row);
        for (std::size_t j = 0; j < x.size(); ++j) {
            o[1 + 2 * j] = x[j].real();
            o[2 + 2 * j] = x[j].imag();
        }
        if (with_y)
            std::copy_n(pb.y.begin() + static_cast<std::ptrdiff_t>(entries(row, p)), p,
                        o + 1 + entries(2, n));
    }
    MPI_Send(d.out.data(), static_cast<int>(d.out.size()), MPI_DOUBLE, worker, tag_assign,
             MPI_COMM_WORLD);
    d.held[static_cast<std::size_t>(worker)].push_back(static_cast<int>(batch.size()));
    ++d.busy;
}

// A worker that has returned a whole hand-out gets the next.
void answer(Dispatch& d, int worker)
{
    std::deque<int>& h = d.held[static_cast<std::size_t>(worker)];
    if (h.empty())
        abort_job("rank " + std::to_string(worker) + " returned a row it was not given", exit_input);
    if (--h.front() > 0)
        return;
    h.pop_front();
    --d.busy;
    hand_out(d, worker);
}

void serve(Dispatch& d)
{
    for (int w; (w = receive_row(*d.mr, false)) >= 0;)
        answer(d, w);
    tick(*d.mr);
}

}  // namespace

void master_dynamic(MasterRows& mr, int processes, std::span<const int> todo)
{
    Dispatch d;
    d.mr = &mr;
    d.todo = todo;
    d.held.assign(static_cast<std::size_t>(processes), {});
    d.stopped.assign(static_cast<std::size_t>(processes), 0);
    const int depth = batch_rows(*mr.job) > 0 ? 2 : 1;
    for (int k = 0; k < depth; ++k)
        for (int w = 1; w < processes; ++w)
            hand_out(d, w);
    while (d.next < d.todo.size() || d.busy > 0) {
        if (d.next < d.todo.size()) {
            const std::span<const int> batch = next_batch(d);
            d.next += batch.size();
            solve_on_master(mr, batch, [&mr](int row) { take_own_row(mr, row); },
                            [&d] { serve(d); });
        } else
            answer(d, receive_row(mr, true));
        serve(d);
    }
}

void worker_dynamic(RowSource& wr, const RowJob& job)
{
    const Problem& pb = *wr.pb;
    const int n = pb.n, p = pb.p;
    const std::size_t per = assignment_doubles(n, p, !text_source(wr));
    // A hand-out holds one row, or under the block engine at most one group.
    const std::size_t most = static_cast<std::size_t>(std::max(1, batch_rows(job)));
    std::vector<double> in;
    std::vector<int> rows;
    std::vector<cplx> start;
    for (;;) {
        MPI_Status st;
        MPI_Probe(root_process, MPI_ANY_TAG, MPI_COMM_WORLD, &st);
        if (st.MPI_TAG == tag_stop) {
            MPI_Recv(nullptr, 0, MPI_DOUBLE, root_process, tag_stop, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
            return;
        }
        int got = 0;
        MPI_Get_count(&st, MPI_DOUBLE, &got);
        const bool whole = got > 0 && static_cast<std::size_t>(got) % per == 0 &&
                           static_cast<std::size_t>(got) / per <= most;
        if (whole) {
            in.resize(static_cast<std::size_t>(got));
            got = receive_probed(st, MPI_DOUBLE, in.data(), got);
        }
        if (st.MPI_TAG != tag_assign || !whole)
            abort_job("the master sent a row of " + std::to_string(got) + " values instead of " +
                          std::to_string(per) + "; do all ranks read the same problem file?",
                      exit_input);
        const std::size_t count = in.size() / per;
        rows.resize(count);
        for (std::size_t k = 0; k < count; ++k)
            rows[k] = static_cast<int>(in[k * per]);
        const auto take = [&](int row) {
            const std::size_t k = static_cast<std::size_t>(
                std::find(rows.begin(), rows.end(), row) - rows.begin());
            const double* o = in.data() + k * per;
            start.resize(static_cast<std::size_t>(n));
            for (int j = 0; j < n; ++j)
                start[static_cast<std::size_t>(j)] =
                    cplx{o[1 + 2 * static_cast<std::size_t>(j)], o[2 + 2 * static_cast<std::size_t>(j)]};
            const std::span<const double> sent =
                text_source(wr) ? std::span<const double>(o + 1 + entries(2, n), static_cast<std::size_t>(p))
                                : std::span<const double>();
            take_assigned_row(wr, row, start, sent);
        };
        solve_taken_rows(job, wr, rows, take,
                         [&](std::size_t k, const RowRecord& r, std::span<const cplx> x) {
                             std::fflush(stdout);
                             send_row(n, rows[k], r, x);
                         });
    }
}

}  // namespace velmora
