// The contiguous blocks with each row reported as it finishes, for the
// progress line and the checkpoint. A block is cut from the rows still to
// solve, so a resumed job spreads what is left evenly again.

#include "Velmora_Calibration.hpp"
#include "master_rows.hpp"
#include "mpi_job.hpp"
#include "schedules.hpp"
#include "solve_block.hpp"

#include <algorithm>
#include <climits>
#include <mpi.h>
#include <string>
#include <vector>

namespace {

// Takes in the rows that have already arrived, without waiting. The tick after them runs even when
// there were none, so progress and syncs continue during the master's own solves.
void serve(MasterRows& mr)
{
    while (receive_row(mr, false) >= 0) {
    }
    tick(mr);
}

}  // namespace

void master_static_rows(MasterRows& mr, int processes, std::span<const int> todo,
                        const std::string& id)
{
    const Problem& pb = *mr.pb;
    const int n = pb.n, p = pb.p;
    const RowPartition part = partition_rows(static_cast<int>(todo.size()), processes);
    // MPI counts are ints here, so the larger of rows * n and rows * p must fit one. The product
    // is formed as long long: 70000 rows of 40000 entries give 2.8e9, which is refused.
    const auto max_entries = static_cast<long long>(part.max_rows_per_process) * std::max(n, p);
    if (max_entries > INT_MAX)
        abort_job(problem_file_name(id) + ": blocks of " +
                      std::to_string(part.max_rows_per_process) +
                      " rows are too large for one message; run on more processes",
                  exit_input);

    std::vector<cplx> a;
    std::vector<double> y;
    for (int k = 1; k < processes; ++k) {
        // A rank beyond the split is still sent a size, 0, because its worker is waiting for one
        // and returns on it.
        const int rows = k < part.num_procs ? part.num_rows[k] : 0;
        MPI_Send(&rows, 1, MPI_INT, k, tag_block, MPI_COMM_WORLD);
        if (rows == 0)
            continue;
        const std::span<const int> block = todo.subspan(part.start_row[k], rows);
        // MPI_Send returns once its buffer may be reused, so one pair of buffers serves all ranks
        // in turn.
        a.clear();
        y.clear();
        for (const int row : block) {
            const auto h0 = mr.h.begin() + static_cast<std::ptrdiff_t>(entries(row, n));
            a.insert(a.end(), h0, h0 + n);
            const auto y0 = pb.y.begin() + static_cast<std::ptrdiff_t>(entries(row, p));
            y.insert(y.end(), y0, y0 + p);
        }
        // The messages to a rank share one tag and are told apart by order alone: size, starting
        // rows, magnitudes, indices. worker_static_rows must receive them in that order.
        MPI_Send(a.data(), rows * n, MPI_C_DOUBLE_COMPLEX, k, tag_block, MPI_COMM_WORLD);
        MPI_Send(y.data(), rows * p, MPI_DOUBLE, k, tag_block, MPI_COMM_WORLD);
        MPI_Send(block.data(), rows, MPI_INT, k, tag_block, MPI_COMM_WORLD);
    }
    // The master starts on its own block after all the others are sent, so the workers solve
    // meanwhile. The test keeps num_rows[0] from being read when the split has no block.
    if (part.num_procs > 0)
        for (const int row : todo.first(static_cast<std::size_t>(part.num_rows[0]))) {
            solve_on_master(mr, row, [&mr] { serve(mr); });
            serve(mr);
        }
    while (mr.counts.done < pb.m)
        receive_row(mr, true);
}

void worker_static_rows(const Problem& pb, const RowOptions& ro, const std::string& file)
{
    const int n = pb.n, p = pb.p;
    int rows = 0;
    receive_exactly(&rows, 1, MPI_INT, root_process, tag_block, "block size", file);
    // Checked before the count sizes the buffers; a negative one would turn into a huge size.
    if (rows < 0 || rows > pb.m)
        abort_job(file + ": the master sent a block of " + std::to_string(rows) + " rows", exit_input);
    if (rows == 0)
        return;
    std::vector<cplx> a(entries(rows, n));
    std::vector<double> y(entries(rows, p));
    std::vector<int> index(static_cast<std::size_t>(rows));
    receive_exactly(a.data(), rows * n, MPI_C_DOUBLE_COMPLEX, root_process, tag_block,
                    "starting rows", file);
    receive_exactly(y.data(), rows * p, MPI_DOUBLE, root_process, tag_block, "magnitudes", file);
    receive_exactly(index.data(), rows, MPI_INT, root_process, tag_block, "row indices", file);
    for (int k = 0; k < rows; ++k) {
        // x is a view into a, so the solve replaces the starting row with the solution that
        // send_row then copies out.
        const std::span<cplx> x = std::span<cplx>(a).subspan(entries(k, n), static_cast<std::size_t>(n));
        const RowRecord r = solve_matrix_row(
            pb, ro, index[static_cast<std::size_t>(k)],
            std::span<const double>(y).subspan(entries(k, p), static_cast<std::size_t>(p)), x);
        std::fflush(stdout);
        send_row(n, index[static_cast<std::size_t>(k)], r, x);
    }
}
