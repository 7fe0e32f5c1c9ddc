#include "calibration_job.hpp"
#include "long_run.hpp"
#include "mpi_job.hpp"

#include "agreement.hpp"
#include "h5_job.hpp"
#include "solve_block.hpp"
#include "channel_batch.hpp"
#include "common.hpp"
#include "solve_row.hpp"
#include "work_memory.hpp"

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

using namespace velmora;

namespace {

using cplx = std::complex<double>;

// Every rank parses the same arguments and reaches the same verdict, but only
// the master's --help, --version or usage message is shown, not one per process.
int parse_on_every_rank(int argc, char** argv, int my_rank, RunOptions& opt, LongRunOptions& lo)
{
    static const char about[] =
        "Recovers a complex matrix row by row from magnitude-only measurements; run it under "
        "mpirun.";
    const auto more = [&lo, &opt](CLI::App& app) {
        add_long_run_options(app, lo);
        add_format_option(app, opt.format,
                          "h5: read input<id>.h5, each rank its own rows, and write output<id>.h5; "
                          "mat: the same with input<id>.mat and output<id>.mat (MATLAB v7.3)");
    };
    const std::string usage = std::string(long_run_usage) + " [--format text|h5|mat]";
    if (my_rank == root_process)
        return parse_command_line(argc, argv, about, opt, more, usage);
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
    const int st = parse_command_line(argc, argv, about, opt, more, usage);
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

std::size_t entries(int rows, int per_row)
{
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(per_row);
}

// What a rank allocates besides the reader's arrays, for the memory check before
// anything is allocated: the master the whole m x n estimate and every row's
// record, a worker its block's rows and magnitudes; each the work arrays of one
// solve at a time.
double rank_bytes(const Problem& q, int processes, int rank, const RunOptions& opt)
{
    const RowPartition part = partition_rows(q.m, processes);
    const double work = solve_work_bytes(q.n, q.p, opt.normalize, opt.accelerate, opt.mean_removal);
    const double record = sizeof(RowRecord);
    const double packed = opt.report ? 8.0 * row_record_doubles : 0;
    if (rank == root_process)
        return 16.0 * q.m * q.n + record * q.m + packed * part.max_rows_per_process + work;
    if (rank >= part.num_procs)
        return 0;
    return part.num_rows[rank] * (16.0 * q.n + 8.0 * q.p + record + packed) + work;
}

int run_master(const Problem& pb, const RowPartition& part, const RunOptions& opt)
{
    const int n = pb.n, p = pb.p, np = part.num_procs;
    if (np == 0) {
        // m = 0: nothing to solve, and an empty matrix is still a result.
        return finish_master(pb, opt, matrix_output(opt, 0, n, {}), {}, 0, 0, 0, nullptr);
    }
    // Message counts are ints: a block must fit in one message. A lone process
    // sends none.
    const auto max_entries = static_cast<long long>(part.max_rows_per_process) * std::max(n, p);
    if (np > 1 && max_entries > INT_MAX)
        abort_job(input_path(opt) + ": blocks of " +
                      std::to_string(part.max_rows_per_process) +
                      " rows are too large for one message; run on more processes",
                  exit_input);

    std::vector<cplx> h(entries(pb.m, n));
    draw_starts(current_time(), n, 0, h);

    print_master_banner(np, opt.id, part.avg_rows_per_process);

    for (int k = 1; k < np; ++k) {
        const int rows = part.num_rows[k], first = part.start_row[k];
        MPI_Send(&part.num_rows[k], 1, MPI_INT, k, tag_block, MPI_COMM_WORLD);
        MPI_Send(h.data() + entries(first, n), rows * n, MPI_C_DOUBLE_COMPLEX, k, tag_block,
                 MPI_COMM_WORLD);
        MPI_Send(pb.y.data() + entries(first, p), rows * p, MPI_DOUBLE, k, tag_block,
                 MPI_COMM_WORLD);
    }

    std::vector<RowRecord> rec(static_cast<std::size_t>(pb.m));
    RowCounts counts = solve_block(pb, row_options(opt), 0, part.num_rows[0], pb.y, h, rec);
    std::vector<double> packed(opt.report ? entries(part.max_rows_per_process, row_record_doubles) : 0);

    std::vector<bool> delivered(static_cast<std::size_t>(np), false);
    for (int k = 1; k < np; ++k) {
        // The sender is known only from the probe; its rows go straight into h.
        MPI_Status st;
        MPI_Probe(MPI_ANY_SOURCE, tag_result, MPI_COMM_WORLD, &st);
        const int sender = st.MPI_SOURCE;
        if (sender < 1 || sender >= np || delivered[static_cast<std::size_t>(sender)])
            abort_job(input_path(opt) + ": rank " + std::to_string(sender) +
                          " sent rows it was not given",
                      exit_input);
        delivered[static_cast<std::size_t>(sender)] = true;
        const int rows = part.num_rows[sender];
        receive_exactly(h.data() + entries(part.start_row[sender], n), rows * n,
                        MPI_C_DOUBLE_COMPLEX, sender, tag_result, "solved rows", input_path(opt));
        int worker_counts[2] = {0, 0};
        receive_exactly(worker_counts, 2, MPI_INT, sender, tag_row_counts, "row counts",
                        input_path(opt));
        counts.failed += worker_counts[0];
        counts.misfit += worker_counts[1];
        if (opt.report) {
            receive_exactly(packed.data(), rows * row_record_doubles, MPI_DOUBLE, sender,
                            tag_records, "row records", input_path(opt));
            for (int j = 0; j < rows; ++j)
                rec[static_cast<std::size_t>(part.start_row[sender] + j)] =
                    unpack_record(packed.data() + entries(j, row_record_doubles));
        }
    }
    std::fflush(stdout);
    return finish_master(pb, opt, matrix_output(opt, pb.m, n, h), rec, counts.failed,
                         counts.misfit, count_far_rows(pb.n, pb.nnz, pb.p, pb.y), nullptr);
}

int run_worker(const Problem& pb, const RowPartition& part, int my_rank, const RunOptions& opt)
{
    // The block's size is this rank's own partition's: the ranks agree on m, so
    // any other number is a fault, refused before anything is sized from it.
    const int num_rows_rec = part.num_rows[my_rank];
    int announced = 0;
    receive_exactly(&announced, 1, MPI_INT, root_process, tag_block, "block size", input_path(opt));
    if (announced != num_rows_rec)
        abort_job(input_path(opt) + ": rank " + std::to_string(my_rank) + " was sent " +
                      std::to_string(announced) + " rows where its block holds " +
                      std::to_string(num_rows_rec),
                  exit_input);
    std::vector<cplx> a(entries(num_rows_rec, pb.n));
    std::vector<double> y(entries(num_rows_rec, pb.p));
    receive_exactly(a.data(), num_rows_rec * pb.n, MPI_C_DOUBLE_COMPLEX, root_process, tag_block,
                    "starting rows", input_path(opt));
    receive_exactly(y.data(), num_rows_rec * pb.p, MPI_DOUBLE, root_process, tag_block,
                    "magnitudes", input_path(opt));

    std::vector<RowRecord> rec(static_cast<std::size_t>(num_rows_rec));
    const RowCounts counts =
        solve_block(pb, row_options(opt), part.start_row[my_rank], num_rows_rec, y, a, rec);
    std::fflush(stdout);

    MPI_Send(a.data(), num_rows_rec * pb.n, MPI_C_DOUBLE_COMPLEX, root_process, tag_result,
             MPI_COMM_WORLD);
    const int sent_counts[2] = {counts.failed, counts.misfit};
    MPI_Send(sent_counts, 2, MPI_INT, root_process, tag_row_counts, MPI_COMM_WORLD);
    if (opt.report) {
        std::vector<double> packed(entries(num_rows_rec, row_record_doubles));
        for (int k = 0; k < num_rows_rec; ++k)
            pack_record(rec[static_cast<std::size_t>(k)], packed.data() + entries(k, row_record_doubles));
        MPI_Send(packed.data(), num_rows_rec * row_record_doubles, MPI_DOUBLE, root_process,
                 tag_records, MPI_COMM_WORLD);
    }
    return exit_ok;
}

// The job on the text files: every rank reads the header, settings and
// pattern, only the master y. A fault in the file, found by any rank, ends
// every rank with exit_input after one line from the first of them.
int run_text_job(const RunOptions& opt, const LongRunOptions& lo, int my_rank, int processes,
                 Problem& pb)
{
    const std::string name = input_path(opt);
    std::string fault;
    try {
        const auto extra = [&](const Problem& q) { return rank_bytes(q, processes, my_rank, opt); };
        read_problem(name, Layout::calibration, my_rank == root_process, extra, pb);
    } catch (const input_error& e) {
        fault = e.what();
        if (fault.rfind(name + ": cannot open", 0) == 0)
            fault += id_names_a_file(opt);
    }
    if (any_rank_failed(fault, my_rank))
        return exit_input;
    if (my_rank == root_process && !pb.warning.empty())
        std::fprintf(stderr, "%s\n", pb.warning.c_str());
    // Every rank knows the verdict, so the master alone reports it.
    if (const std::string d = disagreement(pb, opt, lo, name); !d.empty()) {
        if (my_rank == root_process)
            std::fprintf(stderr, "%s\n", d.c_str());
        return exit_input;
    }

    const RowPartition part = partition_rows(pb.m, processes);
    if (!default_run(lo) && pb.m > 0)
        return my_rank == root_process ? run_master_long(pb, processes, opt, lo)
                                       : run_worker_long(pb, opt, lo, my_rank);
    // Ranks at or beyond num_procs (more processes than rows) get no messages.
    if (my_rank == root_process)
        return run_master(pb, part, opt);
    if (my_rank < part.num_procs)
        return run_worker(pb, part, my_rank, opt);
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
    LongRunOptions lo;
    if (const int st =
            agreed_parse_status(parse_on_every_rank(argc, argv, my_rank, opt, lo), my_rank);
        st >= 0) {
        MPI_Finalize();
        return st;
    }
    // Every rank checks its own environment (a remote node may differ), and all
    // stop together if any refuses it; the master says why when it can.
    const std::string bad = select_simd_path_from_env();
    int refused = bad.empty() ? 0 : 1;
    MPI_Allreduce(MPI_IN_PLACE, &refused, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (refused) {
        if (my_rank == root_process)
            std::fprintf(stderr, "%s: %s\n", argv[0],
                         bad.empty() ? "another rank refused its VELMORA_SIMD: set the same "
                                       "value on every node"
                                     : bad.c_str());
        MPI_Finalize();
        return exit_usage;
    }
    // The format decides which file every rank opens, and HDF5 opens it
    // collectively: ranks that differ would wait on each other for ever.
    int fmt[2] = {static_cast<int>(opt.format), -static_cast<int>(opt.format)};
    MPI_Allreduce(MPI_IN_PLACE, fmt, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (fmt[0] != -fmt[1]) {
        if (my_rank == root_process)
            std::fprintf(stderr, "command line: --format differs between ranks\n");
        MPI_Finalize();
        return exit_usage;
    }
    lo.resume_command = resume_command(argc, argv, processes);
    if (opt.seed)
        freeze_clock(*opt.seed);
    // After MPI_Init, so that these handlers are the ones in place.
    install_signal_cleanup();

    int status = exit_ok;
    Problem pb;
    try {
        if (opt.format != FileFormat::text)
            status = run_h5_job(opt, lo, my_rank, processes);
        else
            status = run_text_job(opt, lo, my_rank, processes, pb);
    } catch (const input_error& e) {
        abort_job(e.what(), exit_input);
    } catch (const output_error& e) {
        // Every worker has delivered by now; only the master is left to report.
        std::fprintf(stderr, "%s\n", e.what());
        status = exit_input;
    } catch (const std::bad_alloc&) {
        // The check counts this rank's arrays, but other processes on the node
        // or limits can still leave less than it found.
        abort_job(input_path(opt) + ": out of memory on rank " + std::to_string(my_rank) +
                      " for m = " + std::to_string(pb.m) + ", n = " + std::to_string(pb.n) +
                      ", p = " + std::to_string(pb.p) + ", nnz = " + std::to_string(pb.nnz),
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
