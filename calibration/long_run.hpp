#pragma once
// Long calibrations: rows handed out on demand (--schedule dynamic), a
// progress line on stderr (--progress), and a checkpoint that a stopped job
// resumes from (--checkpoint, --resume). Without any of them the job runs the
// contiguous blocks exactly as before. MPI stays out of this header.

#include "common.hpp"

#include <CLI/CLI.hpp>
#include <complex>
#include <span>
#include <string>

enum class Schedule { static_blocks, dynamic };

struct LongRunOptions {
    Schedule schedule = Schedule::static_blocks;
    bool progress = false;
    bool checkpoint = false;
    bool resume = false;      // implies checkpoint
};

// The options and their usage words, for the calibration program's command line.
void add_long_run_options(CLI::App& app, LongRunOptions& lo);
inline constexpr char long_run_usage[] =
    " [--schedule static|dynamic] [--progress] [--checkpoint] [--resume]";

// How every row is solved, from the command line.
struct RowOptions;
RowOptions row_options(const RunOptions& opt);

// None of the options is in use: the job sends the messages of the contiguous
// blocks and nothing else.
inline bool default_run(const LongRunOptions& lo)
{
    return lo.schedule == Schedule::static_blocks && !lo.progress && !lo.checkpoint && !lo.resume;
}

// The two sides of a job with some of the options, for m >= 1. Every rank
// from 1 to processes - 1 takes part. Both return an exit status.
int run_master_long(const Problem& pb, int processes, const RunOptions& opt,
                    const LongRunOptions& lo);
int run_worker_long(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo);

// The master's last step in every schedule: the result and (with --report) the
// report are written as one set, then the checkpoint, if any, is removed; misfit
// rows get one warning line, and a run with failed rows says so and ends with
// exit_failed.
struct CheckpointFile;
int finish_master(const Problem& pb, const RunOptions& opt,
                  std::span<const std::complex<double>> h, std::span<const RowRecord> rec,
                  int failed, int misfit, CheckpointFile* ckpt);
