/*
 * Turns the command line and environment into a RunOptions and hands it to run_recovery_job, whose
 * result is the exit status. Defaults are set before parsing so that options can override them,
 * and the process-wide setup (SIMD path, clock, signal handling) is finished before the job
 * starts.
 */
#include "Velmora_Recovery.hpp"

#include "channel_batch.hpp"
#include "common.hpp"
#include "recovery_job.hpp"

#include <cstdio>

using namespace velmora;

int main(int argc, char** argv)
{
    RunOptions opt;
    // One problem, one row: a block of one slot unless --block-rows pads it
    // (to the shape a calibration's row is solved in, whose bits it then has).
    opt.block_rows = 1;
    bool progress = false;
    // Called by parse_command_line; get_option throws if --block-rows is not yet registered, so
    // the shared options must be added first.
    const auto more = [&opt, &progress](CLI::App& app) {
        app.get_option("--block-rows")
            ->description("with --engine block: slots of the block the problem is solved in; "
                          "more than 1 pads it to a calibration's block shape")
            ->default_str("1");
        add_format_option(app, opt.format,
                          "h5: read input<id>.h5 and write output<id>.h5 instead of the text "
                          "files; mat: input<id>.mat and output<id>.mat (MATLAB v7.3) "
                          "(default: from the --input or --output name, else text)");
        app.add_flag("--progress", progress,
                     "show the try, sweep, mean change and residual on stderr as the solve goes");
    };
    // A negative status means carry on; zero also ends the program, as a success.
    if (const int st = parse_command_line(
            argc, argv, "Recovers a sparse complex vector from magnitude-only measurements.", opt,
            more, " [--format text|h5|mat] [--progress]");
        st >= 0)
        return st;
    if (const std::string bad = select_simd_path_from_env(); !bad.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], bad.c_str());
        return exit_usage;
    }
    // Tests whether a seed was given, not its value, so seed 0 freezes the clock too.
    if (opt.seed)
        freeze_clock(*opt.seed);
    install_signal_cleanup();

    return run_recovery_job(opt, progress);
}
