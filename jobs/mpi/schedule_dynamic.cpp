// The on-demand schedule: the master hands each worker one row, and another
// each time a finished one comes back, until none is left. The master solves
// rows too and answers between its own sweeps, so a worker waits at most one
// of the master's sweeps for its next row. One row per hand-out keeps the
// tail short (no worker holds rows that an idle one could take); its cost is
// one small message each way per row, against a row's hundreds of sweeps.
// On HDF5 each rank reads the magnitudes of the rows it takes itself, one row
// at a time: one small independent read a row, as rare as the messages.

#include "calibration_job.hpp"
#include "master_rows.hpp"
#include "mpi_job.hpp"
#include "schedules.hpp"
#include "solve_block.hpp"
#include "worker_rows.hpp"

#include <mpi.h>
#include <string>
#include <vector>

namespace velmora {

namespace {

// An assignment: the row index, its n starting entries and, unless each rank
// reads its own, its p magnitudes.
std::size_t assignment_doubles(int n, int p, bool reads_own)
{
    return 1 + entries(2, n) + (reads_own ? 0 : static_cast<std::size_t>(p));
}

struct Dispatch {
    MasterRows* mr = nullptr;
    std::span<const int> todo;  // rows to hand out, in order
    std::size_t next = 0;       // first of todo not handed out yet
    int busy = 0;               // workers holding a row
    std::vector<double> out;    // one assignment message
};

void hand_out(Dispatch& d, int worker)
{
    if (d.next == d.todo.size()) {
        MPI_Send(nullptr, 0, MPI_DOUBLE, worker, tag_stop, MPI_COMM_WORLD);
        return;
    }
    const Problem& pb = *d.mr->pb;
    const int row = d.todo[d.next++], n = pb.n, p = pb.p;
    const bool with_y = master_holds_rows(*d.mr);
    d.out.resize(assignment_doubles(n, p, !with_y));
    d.out[0] = row;
    // Rows go out in increasing order, so the master's stream of starting
    // rows only moves forward, whoever solves them.
    const std::span<const cplx> x = start_of(*d.mr, row);
    for (std::size_t j = 0; j < x.size(); ++j) {
        d.out[1 + 2 * j] = x[j].real();
        d.out[2 + 2 * j] = x[j].imag();
    }
    if (with_y)
        std::copy_n(pb.y.begin() + static_cast<std::ptrdiff_t>(entries(row, p)), p,
                    d.out.begin() + 1 + static_cast<std::ptrdiff_t>(entries(2, n)));
    MPI_Send(d.out.data(), static_cast<int>(d.out.size()), MPI_DOUBLE, worker, tag_assign,
             MPI_COMM_WORLD);
    ++d.busy;
}

// A worker that returns a row is free again.
void answer(Dispatch& d, int worker)
{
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
    for (int w = 1; w < processes; ++w)
        hand_out(d, w);
    while (d.next < d.todo.size() || d.busy > 0) {
        if (d.next < d.todo.size()) {
            const int row = d.todo[d.next++];
            take_own_row(mr, row);
            solve_on_master(mr, row, [&d] { serve(d); });
        } else
            answer(d, receive_row(mr, true));
        serve(d);
    }
}

void worker_dynamic(RowSource& wr, const RowOptions& ro)
{
    const Problem& pb = *wr.pb;
    const int n = pb.n, p = pb.p;
    const std::size_t want = assignment_doubles(n, p, !text_source(wr));
    std::vector<double> in(want);
    std::vector<cplx> start(static_cast<std::size_t>(n));
    for (;;) {
        MPI_Status st;
        MPI_Probe(root_process, MPI_ANY_TAG, MPI_COMM_WORLD, &st);
        if (st.MPI_TAG == tag_stop) {
            MPI_Recv(nullptr, 0, MPI_DOUBLE, root_process, tag_stop, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
            return;
        }
        const int got = receive_probed(st, MPI_DOUBLE, in.data(), static_cast<int>(want));
        if (st.MPI_TAG != tag_assign || got < 0 || static_cast<std::size_t>(got) != want)
            abort_job("the master sent a row of " + std::to_string(got) + " values instead of " +
                          std::to_string(want) + "; do all ranks read the same problem file?",
                      exit_input);
        const int row = static_cast<int>(in[0]);
        for (int j = 0; j < n; ++j)
            start[static_cast<std::size_t>(j)] = cplx{in[1 + 2 * static_cast<std::size_t>(j)],
                                                      in[2 + 2 * static_cast<std::size_t>(j)]};
        const std::span<const double> sent =
            text_source(wr) ? std::span<const double>(in).subspan(1 + entries(2, n))
                                     : std::span<const double>();
        const RowSlot at = take_assigned_row(wr, row, start, sent);
        const RowRecord r = solve_matrix_row(pb, ro, row, at.y, at.x);
        std::fflush(stdout);
        send_row(n, row, r, at.x);
    }
}

}  // namespace velmora
