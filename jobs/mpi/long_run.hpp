#pragma once
// Long calibrations: rows handed out on demand (--schedule dynamic), a
// progress line on stderr (--progress), and a checkpoint that a stopped job
// resumes from (--checkpoint, --resume). Without any of them the job runs the
// contiguous blocks exactly as before. MPI stays out of this header.

#include "common.hpp"

#include "output_files.hpp"
#include "run_rows.hpp"

#include <CLI/CLI.hpp>
#include <complex>
#include <span>
#include <string>

namespace velmora {

enum class Schedule { static_blocks, dynamic };

struct LongRunOptions {
    Schedule schedule = Schedule::static_blocks;
    bool progress = false;
    bool checkpoint = false;
    bool resume = false;      // implies checkpoint
    std::string checkpoint_path;  // --checkpoint=PATH; empty: checkpoint<id>.bin
    std::string resume_command;   // what the master names on a signal, from resume_command()
};

// The command that resumes this job: mpirun on as many processes with this
// program's arguments (each quoted for a POSIX shell where it must be), and
// --resume added when it is not among them.
std::string resume_command(int argc, char** argv, int processes);

// Where the checkpoint lives: the path given, else checkpoint<id>.bin.
std::string checkpoint_path(const RunOptions& opt, const LongRunOptions& lo);

// The options and their usage words, for the calibration program's command line.
void add_long_run_options(CLI::App& app, LongRunOptions& lo);
inline constexpr char long_run_usage[] =
    " [--schedule static|dynamic] [--progress] [--checkpoint[=PATH]] [--resume]";

// None of the options is in use: the job sends the messages of the contiguous
// blocks and nothing else.
inline bool default_run(const LongRunOptions& lo)
{
    return lo.schedule == Schedule::static_blocks && !lo.progress && !lo.checkpoint && !lo.resume;
}

// The two sides of a job with some of the options, for m >= 1. Every rank
// from 1 to processes - 1 takes part. Both return an exit status. With local
// (HDF5) each rank reads and keeps the rows it solves and all write the
// result together; pb.y is then not used.
struct LocalRows;
int run_master_long(const Problem& pb, int processes, const RunOptions& opt,
                    const LongRunOptions& lo, LocalRows* local = nullptr);
int run_worker_long(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo,
                    int my_rank, LocalRows* local = nullptr);

// The master's last step in every schedule: the result and (with --report) the
// report are written as one set, then the checkpoint, if any, is removed; misfit
// rows get one warning line, and a run with failed rows says so and ends with
// exit_failed.
// far_rows counts the rows whose magnitudes lie far from the solver's scale
// (count_far_rows): when most do, --normalize is named as the likely cure.
struct CheckpointFile;
int finish_master(const Problem& pb, const RunOptions& opt, const OutputFile& result,
                  std::span<const RowRecord> rec, int failed, int misfit, int far_rows,
                  CheckpointFile* ckpt);

// Rows of y (p values each) whose magnitudes lie far from the solver's scale.
int count_far_rows(int n, int nnz, int p, std::span<const double> y);

// The m x n result in the format of opt: output<id>.txt to be written, or
// output<id>.h5 already written into its temporary.
OutputFile matrix_output(const RunOptions& opt, int m, int n,
                         std::span<const std::complex<double>> h);

}  // namespace velmora
