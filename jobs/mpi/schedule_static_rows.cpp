// The contiguous blocks with each row reported as it finishes, for the
// progress line and the checkpoint. A block is cut from the rows still to
// solve, so a resumed job spreads what is left evenly again. On HDF5 the
// master sends each worker only its block's size and row indices; every rank
// then reads its block's magnitudes in one collective read and replays its
// starting rows. Under the block engine the blocks hold whole groups of rows.

#include "calibration_job.hpp"
#include "calibration_row_job.hpp"
#include "master_rows.hpp"
#include "mpi_job.hpp"
#include "schedules.hpp"
#include "solve_block.hpp"
#include "worker_rows.hpp"

#include <algorithm>
#include <climits>
#include <mpi.h>
#include <string>
#include <vector>

namespace velmora {

namespace {

void serve(MasterRows& mr)
{
    while (receive_row(mr, false) >= 0) {
    }
    tick(mr);
}

}  // namespace

void master_static_rows(MasterRows& mr, int processes, std::span<const int> todo,
                        const std::string& file)
{
    const Problem& pb = *mr.pb;
    const int n = pb.n, p = pb.p;
    const RowPartition part = batch_partition(todo, processes, batch_rows(*mr.job));
    const auto max_entries = static_cast<long long>(part.max_rows_per_process) * std::max(n, p);
    // Only the text run sends blocks of rows; on HDF5 the largest message is
    // a block's row indices.
    if (master_holds_rows(mr) && max_entries > INT_MAX)
        abort_job(file + ": blocks of " +
                      std::to_string(part.max_rows_per_process) +
                      " rows are too large for one message; run on more processes",
                  exit_input);

    std::vector<cplx> a;
    std::vector<double> y;
    for (int k = 1; k < processes; ++k) {
        const int rows = k < part.num_procs ? part.num_rows[k] : 0;
        MPI_Send(&rows, 1, MPI_INT, k, tag_block, MPI_COMM_WORLD);
        if (rows == 0)
            continue;
        const std::span<const int> block = todo.subspan(part.start_row[k], rows);
        if (!master_holds_rows(mr)) {
            MPI_Send(block.data(), rows, MPI_INT, k, tag_block, MPI_COMM_WORLD);
            continue;
        }
        a.clear();
        y.clear();
        for (const int row : block) {
            const RowSlot at = slot_of(mr.src, row);
            a.insert(a.end(), at.x.begin(), at.x.end());
            y.insert(y.end(), at.y.begin(), at.y.end());
        }
        MPI_Send(a.data(), rows * n, MPI_C_DOUBLE_COMPLEX, k, tag_block, MPI_COMM_WORLD);
        MPI_Send(y.data(), rows * p, MPI_DOUBLE, k, tag_block, MPI_COMM_WORLD);
        MPI_Send(block.data(), rows, MPI_INT, k, tag_block, MPI_COMM_WORLD);
    }
    const std::span<const int> mine =
        todo.first(part.num_procs > 0 ? static_cast<std::size_t>(part.num_rows[0]) : 0);
    take_own_block(mr, mine);
    for_each_row_batch(*mr.job, mine, [&mr](std::span<const int> batch) {
        solve_on_master(mr, batch, {}, [&mr] { serve(mr); });
        serve(mr);
    });
    while (mr.counts.done < pb.m)
        receive_row(mr, true);
}

void worker_static_rows(RowSource& wr, const RowJob& job, const std::string& file)
{
    const Problem& pb = *wr.pb;
    const int n = pb.n, p = pb.p;
    int rows = 0;
    receive_exactly(&rows, 1, MPI_INT, root_process, tag_block, "block size", file);
    if (rows < 0 || rows > pb.m)
        abort_job(file + ": the master sent a block of " + std::to_string(rows) + " rows", exit_input);
    // On HDF5 only the row indices come; every rank then reads its block's
    // magnitudes itself.
    std::vector<int> index(static_cast<std::size_t>(rows));
    if (text_source(wr)) {
        if (rows == 0)
            return;
        size_received_block(wr, rows);
        receive_exactly(wr.x.data(), rows * n, MPI_C_DOUBLE_COMPLEX, root_process, tag_block,
                        "starting rows", file);
        receive_exactly(wr.y.data(), rows * p, MPI_DOUBLE, root_process, tag_block, "magnitudes", file);
    }
    if (rows > 0)
        receive_exactly(index.data(), rows, MPI_INT, root_process, tag_block, "row indices", file);
    // The indices decide what is read: rows outside y or out of order end the job.
    if (!text_source(wr))
        for (std::size_t k = 0; k < index.size(); ++k)
            if (index[k] < 0 || index[k] >= pb.m || (k > 0 && index[k] <= index[k - 1]))
                abort_job(file + ": the master sent row indices out of order or outside 0 .. " +
                              std::to_string(pb.m - 1),
                          exit_input);
    const RowSlot at = take_assigned_block(wr, index);
    solve_matrix_rows(job, index, at.y, at.x, [&](std::size_t k, const RowRecord& r) {
        std::fflush(stdout);
        send_row(n, index[k], r, at.x.subspan(entries(static_cast<int>(k), n), static_cast<std::size_t>(n)));
    });
}

}  // namespace velmora
