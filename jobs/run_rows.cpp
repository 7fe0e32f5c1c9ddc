/*
 * Translates the command line and a loaded problem into what the row engine takes, and prints the
 * master's own lines. program_job leaves the engine at its sequential default, so
 * use_program_engine comes after it, and needs the pattern program_job has set if it is to build
 * the dense one.
 */
#include "run_rows.hpp"

#include "file_bridge.hpp"
#include "random.hpp"
#include "start_rows.hpp"
#include "sweep_lines.hpp"

#include <cstdio>
#include <utility>

namespace velmora {

RowOptions row_options(const RunOptions& opt)
{
    // Values are matched by position, so their order must follow RowOptions.
    return RowOptions{opt.normalize, opt.tries, opt.residual_tol, opt.accelerate,
                      opt.eps_rel, opt.mean_removal, opt.learn};
}

void use_program_engine(RowJob& job, const RunOptions& opt, bool fallback_default,
                        std::shared_ptr<const DensePattern> dense)
{
    if (opt.engine != Engine::block)
        return;
    BlockOptions b;
    b.block_rows = opt.block_rows;
    // An explicit choice wins, even when it is false; the caller's default fills in only where
    // none was given.
    b.fallback = opt.fallback.value_or(fallback_default);
    b.pool_noise = opt.pool_noise;
    use_block_engine(job, b, std::move(dense));
}

RowJob program_job(const Problem& pb, Layout layout, const RowOptions& ro)
{
    RowJob job;
    job.F = pattern_view(pb, layout);
    job.s = pb.s;
    job.ro = ro;
    job.rng = &process_random();
    job.seed = current_time;
    return job;
}

SweepSink program_sink(int disp, const std::function<void()>& service)
{
    SweepSink sink = sweep_lines(disp);
    // The old callback is moved into the new one before being replaced. It is empty when disp is
    // 0, hence the test inside, and service still runs after every sweep.
    if (service)
        sink.sweep = [service, lines = std::move(sink.sweep)](int t, double diff) {
            if (lines)
                lines(t, diff);
            service();
        };
    return sink;
}

void draw_starts(std::uint32_t seed, int n, std::uint64_t first_row,
                 std::span<std::complex<double>> x)
{
    // Seeding must come before drawing, or the starts would depend on whatever the shared random
    // source had produced earlier.
    seed_random(seed);
    draw_start_rows(n, first_row, x);
}

void print_master_banner(int processes, const std::string& id, double avg_rows_per_process)
{
    std::printf("I am master! :-) we are %d processors. We will solve prblmid: %s.\n", processes,
                id.c_str());
    std::printf("Average rows per processor is: %lf.\n", avg_rows_per_process);
    std::fflush(stdout);
}

void warn_negative_magnitudes(const std::string& name, std::uint64_t negatives, std::uint64_t total)
{
    if (negatives > 0)
        std::fprintf(stderr, "%s\n", negative_magnitudes_warning(name, negatives, total).c_str());
}

}  // namespace velmora
