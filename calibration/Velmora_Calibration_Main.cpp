#include "Velmora_Calibration.hpp"

#include "common.hpp"
#include "solve_row.hpp"

#include <algorithm>
#include <climits>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mpi.h>
#include <new>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using cplx = std::complex<double>;

// Ends the whole job with this status. Whichever rank finds a fault calls it,
// so no rank is left waiting for a message that will never come.
[[noreturn]] void abort_job(const std::string& message, int status)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, status);
    std::_Exit(status);  // MPI_Abort does not return; this only satisfies [[noreturn]]
}

// Every rank parses the same arguments and reaches the same verdict, but only
// the master's --help, --version or usage message is shown, not one per process.
int parse_on_every_rank(int argc, char** argv, int my_rank, RunOptions& opt)
{
    static const char about[] =
        "Recovers a complex matrix row by row from magnitude-only measurements; run it under "
        "mpirun.";
    if (my_rank == root_process)
        return parse_command_line(argc, argv, about, opt);
    std::fflush(stdout);
    std::fflush(stderr);
    const int null_fd = open("/dev/null", O_WRONLY);
    const int saved_out = dup(STDOUT_FILENO);
    const int saved_err = dup(STDERR_FILENO);
    const bool silenced = null_fd >= 0 && saved_out >= 0 && saved_err >= 0;
    if (silenced) {
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
    }
    const int st = parse_command_line(argc, argv, about, opt);
    std::fflush(stdout);
    std::fflush(stderr);
    if (silenced) {
        dup2(saved_out, STDOUT_FILENO);
        dup2(saved_err, STDERR_FILENO);
    }
    for (const int fd : {null_fd, saved_out, saved_err})
        if (fd >= 0)
            close(fd);
    return st;
}

// Solves rows 0 .. rows-1 of a block in order, row k of the block being row
// first_row + k of the matrix: its magnitudes start at y[p * k], its unknowns at
// a[n * k], and no other entry of y or a is touched. Returns how many failed.
int solve_block(const Problem& pb, const RowOptions& ro, int first_row, int rows,
                std::span<const double> y, std::span<cplx> a, std::span<RowRecord> rec)
{
    int failed = 0;
    for (int row = 0; row < rows; ++row) {
        solve_row(pb.n, pb.p, static_cast<std::ptrdiff_t>(pb.p) * row,
                  static_cast<std::ptrdiff_t>(pb.n) * row, y, pb.ir, pb.jc, pb.s, first_row + row,
                  ro, a, rec[row]);
        failed += rec[row].status == RowStatus::fail ? 1 : 0;
    }
    return failed;
}

std::size_t entries(int rows, int per_row)
{
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(per_row);
}

RowOptions row_options(const RunOptions& opt)
{
    return RowOptions{opt.normalize, opt.tries, opt.residual_tol, opt.accelerate,
                      opt.eps_rel, opt.mean_removal};
}

int run_master(const Problem& pb, const RowPartition& part, const RunOptions& opt)
{
    const int n = pb.n, p = pb.p, np = part.num_procs;
    const std::string nameo = result_file_name(opt.id);
    if (np == 0) {
        // m = 0: nothing to solve, and an empty matrix is still a result.
        if (opt.report)
            write_report_file(report_file_name(opt.id), {});
        write_result_file(nameo, {});
        return exit_ok;
    }
    // Message counts are ints: a block must fit in one message.
    const auto max_entries = static_cast<long long>(part.max_rows_per_process) * std::max(n, p);
    if (max_entries > INT_MAX)
        abort_job(problem_file_name(opt.id) + ": blocks of " +
                      std::to_string(part.max_rows_per_process) +
                      " rows are too large for one message; run on more processes",
                  exit_input);

    std::vector<cplx> h(entries(pb.m, n));
    seed_random(current_time());
    draw_start(n, h);

    std::printf("I am master! :-) we are %d processors. We will solve prblmid: %s.\n", np,
                opt.id.c_str());
    std::printf("Average rows per processor is: %lf.\n", part.avg_rows_per_process);
    std::fflush(stdout);

    for (int k = 1; k < np; ++k) {
        const int rows = part.num_rows[k], first = part.start_row[k];
        MPI_Send(&part.num_rows[k], 1, MPI_INT, k, tag_block, MPI_COMM_WORLD);
        MPI_Send(h.data() + entries(first, n), rows * n, MPI_C_DOUBLE_COMPLEX, k, tag_block,
                 MPI_COMM_WORLD);
        MPI_Send(pb.y.data() + entries(first, p), rows * p, MPI_DOUBLE, k, tag_block,
                 MPI_COMM_WORLD);
    }

    std::vector<RowRecord> rec(static_cast<std::size_t>(pb.m));
    int failed = solve_block(pb, row_options(opt), 0, part.num_rows[0], pb.y, h, rec);
    std::vector<double> packed(opt.report ? entries(part.max_rows_per_process, row_record_doubles) : 0);

    std::vector<cplx> a(entries(part.max_rows_per_process, n));
    for (int k = 1; k < np; ++k) {
        MPI_Status status;
        MPI_Recv(a.data(), part.max_rows_per_process * n, MPI_C_DOUBLE_COMPLEX, MPI_ANY_SOURCE,
                 tag_result, MPI_COMM_WORLD, &status);
        const int sender = status.MPI_SOURCE;
        int got = 0;
        MPI_Get_count(&status, MPI_C_DOUBLE_COMPLEX, &got);
        if (got != part.num_rows[sender] * n)
            abort_job("rank " + std::to_string(sender) + " returned " + std::to_string(got) +
                          " entries instead of " + std::to_string(part.num_rows[sender] * n) +
                          "; do all ranks read the same " + problem_file_name(opt.id) + "?",
                      exit_input);
        std::copy_n(a.begin(), got,
                    h.begin() + static_cast<std::ptrdiff_t>(entries(part.start_row[sender], n)));
        int worker_failed = 0;
        MPI_Recv(&worker_failed, 1, MPI_INT, sender, tag_failed_rows, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        failed += worker_failed;
        if (opt.report) {
            const int rows = part.num_rows[sender];
            MPI_Recv(packed.data(), rows * row_record_doubles, MPI_DOUBLE, sender, tag_records,
                     MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            for (int k = 0; k < rows; ++k)
                rec[static_cast<std::size_t>(part.start_row[sender] + k)] =
                    unpack_record(packed.data() + entries(k, row_record_doubles));
        }
    }
    std::fflush(stdout);

    if (opt.report)
        write_report_file(report_file_name(opt.id), rec);
    write_result_file(nameo, h);
    if (failed > 0) {
        std::fprintf(stderr,
                     "%s: %d of %d rows failed (their solves ended with a NaN mean change); "
                     "written as they were left\n",
                     nameo.c_str(), failed, pb.m);
        return exit_failed;
    }
    return exit_ok;
}

int run_worker(const Problem& pb, const RowPartition& part, int my_rank, const RunOptions& opt)
{
    int num_rows_rec = 0;
    MPI_Recv(&num_rows_rec, 1, MPI_INT, root_process, tag_block, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    std::vector<cplx> a(entries(num_rows_rec, pb.n));
    std::vector<double> y(entries(num_rows_rec, pb.p));
    MPI_Recv(a.data(), num_rows_rec * pb.n, MPI_C_DOUBLE_COMPLEX, root_process, tag_block,
             MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Recv(y.data(), num_rows_rec * pb.p, MPI_DOUBLE, root_process, tag_block, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);

    std::vector<RowRecord> rec(static_cast<std::size_t>(num_rows_rec));
    const int failed =
        solve_block(pb, row_options(opt), part.start_row[my_rank], num_rows_rec, y, a, rec);
    std::fflush(stdout);

    MPI_Send(a.data(), num_rows_rec * pb.n, MPI_C_DOUBLE_COMPLEX, root_process, tag_result,
             MPI_COMM_WORLD);
    MPI_Send(&failed, 1, MPI_INT, root_process, tag_failed_rows, MPI_COMM_WORLD);
    if (opt.report) {
        std::vector<double> packed(entries(num_rows_rec, row_record_doubles));
        for (int k = 0; k < num_rows_rec; ++k)
            pack_record(rec[static_cast<std::size_t>(k)], packed.data() + entries(k, row_record_doubles));
        MPI_Send(packed.data(), num_rows_rec * row_record_doubles, MPI_DOUBLE, root_process,
                 tag_records, MPI_COMM_WORLD);
    }
    return exit_ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any reading, so that a rank that finds the file unusable can end the job.
    MPI_Init(&argc, &argv);
    int my_rank = 0, processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);

    RunOptions opt;
    if (const int st = parse_on_every_rank(argc, argv, my_rank, opt); st >= 0) {
        MPI_Finalize();
        return st;
    }
    if (opt.seed)
        freeze_clock(*opt.seed);

    int status = exit_ok;
    try {
        // Every rank reads the header, settings and pattern; only the master reads y.
        Problem pb;
        read_problem(problem_file_name(opt.id), Layout::calibration, my_rank == root_process, 0,
                     pb);
        if (my_rank == root_process && !pb.warning.empty())
            std::fprintf(stderr, "%s\n", pb.warning.c_str());

        const RowPartition part = partition_rows(pb.m, processes);
        // Ranks at or beyond num_procs (more processes than rows) get no messages.
        if (my_rank == root_process)
            status = run_master(pb, part, opt);
        else if (my_rank < part.num_procs)
            status = run_worker(pb, part, my_rank, opt);
    } catch (const input_error& e) {
        abort_job(e.what(), exit_input);
    } catch (const output_error& e) {
        // Every worker has delivered by now; only the master is left to report.
        std::fprintf(stderr, "%s\n", e.what());
        status = exit_input;
    } catch (const std::bad_alloc&) {
        abort_job("rank " + std::to_string(my_rank) + ": out of memory for the arrays of " +
                      problem_file_name(opt.id),
                  exit_input);
    }
    std::fflush(stdout);
    // A rank that is done waits here for the others, not in MPI_Finalize: there it
    // would wait in the launcher's own synchronisation (a PMIx fence), and if
    // another rank dies meanwhile, mpirun of Open MPI 4.1 with PMIx 4.2 can hang in
    // its teardown after it has ended every rank, so the job never ends. From an
    // MPI barrier the launcher tears the job down cleanly.
    MPI_Barrier(MPI_COMM_WORLD);
    MPI_Finalize();
    return status;
}
