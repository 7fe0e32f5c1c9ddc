#pragma once
// The long-run options of the calibration: rows handed out on demand
// (--schedule dynamic), a progress line on stderr (--progress), and a
// checkpoint that a stopped job resumes from (--checkpoint, --resume).

#include "command_line.hpp"

#include <CLI/CLI.hpp>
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

}  // namespace velmora
