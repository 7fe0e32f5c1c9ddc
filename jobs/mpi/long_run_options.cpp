/*
 * Registers the long-run options with the command line parser, which fills a LongRunOptions, and
 * rebuilds from argv the shell command that continues a stopped job. The helpers that derive the
 * checkpoint's path and the resume command keep no state of their own. A path is settled only
 * after parsing, since it depends on both the run's id and the option's value.
 */
#include "long_run_options.hpp"

#include "checkpoint_file.hpp"

#include <map>

namespace velmora {

void add_long_run_options(CLI::App& app, LongRunOptions& lo)
{
    const std::map<std::string, Schedule> schedules{{"static", Schedule::static_blocks},
                                                    {"dynamic", Schedule::dynamic}};
    app.add_option("--schedule", lo.schedule,
                   "static: one contiguous block of rows per process (the default); dynamic: "
                   "rows handed out one at a time to whichever process is free")
        ->transform(CLI::CheckedTransformer(schedules, CLI::ignore_case));
    app.add_flag("--progress", lo.progress,
                 "print rows done, failed and misfit, elapsed time and time left on stderr");
    add_flag_with_path(app, "--checkpoint", "checkpoint<id>.bin", lo.checkpoint,
                       lo.checkpoint_path,
                       "record every finished row in checkpoint<id>.bin (--checkpoint=PATH: in "
                       "PATH), removed once the result is written");
    app.add_flag("--resume", lo.resume,
                 "continue from the checkpoint, or start one when there is none");
}

std::string checkpoint_path(const RunOptions& opt, const LongRunOptions& lo)
{
    return lo.checkpoint_path.empty() ? checkpoint_file_name(opt.id) : lo.checkpoint_path;
}

namespace {

std::string shell_word(const std::string& w)
{
    // An empty word counts as not plain: unquoted it would vanish from the command line and shift
    // the arguments after it.
    const bool plain = !w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                         "0123456789%+,-./:=@_") == std::string::npos;
    if (plain)
        return w;
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    for (const char c : w)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::string resume_command(int argc, char** argv, int processes)
{
    std::string cmd = "mpirun -np " + std::to_string(processes);
    bool resume = false;
    for (int k = 0; k < argc; ++k) {
        cmd += " " + shell_word(argv[k]);
        // The program's own name at k = 0 is not an option, so it is not compared.
        resume = resume || (k > 0 && std::string(argv[k]) == "--resume");
    }
    return resume ? cmd : cmd + " --resume";
}

}  // namespace velmora
