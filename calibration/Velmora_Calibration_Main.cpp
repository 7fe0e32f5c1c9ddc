#include "calibration_job.hpp"
#include "long_run.hpp"
#include "mpi_job.hpp"

#include "agreement.hpp"
#include "h5_job.hpp"
#include "text_job.hpp"
#include "channel_batch.hpp"
#include "common.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mpi.h>
#include <new>
#include <string>
#include <unistd.h>

using namespace velmora;

namespace velmora {

namespace {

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

}  // namespace

}  // namespace velmora

using namespace velmora;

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
