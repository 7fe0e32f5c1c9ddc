/*
 * Binds the long-run options of the command line to the fields of one LongRunOptions, which must
 * outlive the parsing because CLI11 writes into it then.
 */
#include "long_run.hpp"

#include <map>

void add_long_run_options(CLI::App& app, LongRunOptions& lo)
{
    const std::map<std::string, Schedule> schedules{{"static", Schedule::static_blocks},
                                                    {"dynamic", Schedule::dynamic}};
    // The transformer turns the word into its Schedule value, in upper or lower case, and an
    // unknown word is a parse error.
    app.add_option("--schedule", lo.schedule,
                   "static: one contiguous block of rows per process (the default); dynamic: "
                   "rows handed out one at a time to whichever process is free")
        ->transform(CLI::CheckedTransformer(schedules, CLI::ignore_case));
    app.add_flag("--progress", lo.progress,
                 "print rows done, failed and misfit, elapsed time and time left on stderr");
    app.add_flag("--checkpoint", lo.checkpoint,
                 "record every finished row in checkpoint<id>.bin, removed once the result is "
                 "written");
    // Sets only its own field, so code that asks whether a checkpoint is in use has to test both
    // flags.
    app.add_flag("--resume", lo.resume,
                 "continue from checkpoint<id>.bin, or start one when there is none");
}
