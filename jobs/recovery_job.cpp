#include "recovery_job.hpp"

#include "block_products.hpp"
#include "common.hpp"
#include "file_bridge.hpp"
#include "h5_problem_file.hpp"
#include "mat_problem_file.hpp"
#include "result_sink.hpp"
#include "run_rows.hpp"
#include "solve_progress.hpp"
#include "work_memory.hpp"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace velmora {

namespace {

// What the block engine holds for one row in a block of K slots beyond the
// estimate: the dense pattern, the products' four 2K-row operands, each slot's
// accepted and candidate states with its magnitudes, best try and start, and,
// with the fallback, the start kept for it and the sequential solve's work.
double block_work_bytes(double n, double m, int K, bool fallback, bool normalize,
                        bool mean_removal)
{
    constexpr double c16 = 16, d8 = 8;
    const double operands = 2.0 * K * 2 * (n + m) * d8;
    const double slot = 2 * (n * (2 * c16 + d8) + m * (2 * c16 + d8)) + m * d8 + 3 * n * c16;
    const double shared = m * (d8 + c16) + n * c16;
    const double back = fallback ? 2 * n * c16 + solve_work_bytes(n, m, normalize, true, mean_removal)
                                 : 0;
    return dense_pattern_bytes(n, m) + operands + K * slot + shared + back;
}

// A block solve of one row told to a sweep sink: every judged iteration
// (t from 1, rolled-back candidates included) as a sweep, and a try's end as
// the next try starts or, through finish, as the solve returns.
struct BlockTrace {
    int k = 0, t = 0;
    double diff = 0, residual = 0;
};

BlockProgress block_progress(const SweepSink& sink, BlockTrace& tr)
{
    if (!sink.sweep && !sink.try_end)
        return {};
    return [&sink, &tr](int, int k, int t, double diff, double residual) {
        if (tr.k != 0 && k != tr.k && sink.try_end)
            sink.try_end(tr.k, tr.t, tr.diff, tr.residual);
        tr = BlockTrace{k, t, diff, residual};
        if (sink.sweep)
            sink.sweep(t, diff);
    };
}

void finish_trace(const SweepSink& sink, const BlockTrace& tr)
{
    if (tr.k != 0 && sink.try_end)
        sink.try_end(tr.k, tr.t, tr.diff, tr.residual);
}

}  // namespace

int run_recovery_job(const RunOptions& opt, bool progress)
{
    const bool h5 = opt.format != FileFormat::text;
    const bool matlab = opt.format == FileFormat::mat;
    const std::string name = input_path(opt);
    const std::string nameo = output_path(opt);
    Problem pb;
    try {
        // The estimate x and the solve's work arrays, besides what the reader holds.
        const auto extra = [&opt](const Problem& q) {
            if (opt.engine == Engine::block)
                return 16.0 * q.n + block_work_bytes(q.n, q.m, opt.block_rows,
                                                     opt.fallback.value_or(true), opt.normalize,
                                                     opt.mean_removal);
            return 16.0 * q.n + solve_work_bytes(q.n, q.m, opt.normalize, opt.accelerate, opt.mean_removal);
        };
        if (matlab)
            read_mat_problem(name, Layout::recovery, extra, pb);
        else if (h5)
            read_h5_problem(name, Layout::recovery, extra, pb);
        else
            read_problem(name, Layout::recovery, true, extra, pb);
    } catch (const input_error& e) {
        const std::string what = e.what();
        const bool unopened = what.rfind(name + ": cannot open", 0) == 0;
        std::fprintf(stderr, "%s%s\n", what.c_str(), unopened ? id_names_a_file(opt).c_str() : "");
        return exit_input;
    }
    if (!pb.warning.empty())
        std::fprintf(stderr, "%s\n", pb.warning.c_str());

    std::vector<std::complex<double>> x;
    RowRecord rec;
    SolveProgress pr;
    pr.tries = opt.tries;
    BlockStats stats;
    try {
        x.resize(static_cast<std::size_t>(pb.n));
        draw_starts(current_time(), pb.n, 0, x);
        const SweepSink lines = program_sink(pb.s.disp);
        const SweepSink sink = progress ? with_progress(lines, pr) : lines;
        const int row = 0;
        RowOutcome out;
        RowJob job = program_job(pb, Layout::recovery, row_options(opt));
        use_program_engine(job, opt, true);
        BlockTrace trace;
        if (job.engine == Engine::block) {
            job.stats = &stats;
            job.progress = block_progress(sink, trace);
        }
        solve_rows(job, RowBatch{std::span<const int>(&row, 1), pb.y, x}, sink, {},
                   std::span<RowOutcome>(&out, 1));
        if (job.engine == Engine::block) {
            finish_trace(sink, trace);
            if (out.status == SolveStatus::fail && lines.fail)
                lines.fail();
        }
        rec = row_record(out);
    } catch (const std::bad_alloc&) {
        // The check counts what the solve takes, but other processes or limits
        // can still leave less than it found.
        std::fprintf(stderr, "%s: out of memory for m = %d, n = %d, nnz = %d\n", name.c_str(),
                     pb.m, pb.n, pb.nnz);
        return exit_input;
    }
    std::fflush(stdout);
    if (opt.engine == Engine::block) {
        // Another CPU or BLAS kernel may change the block engine's last bits:
        // the line names the one these came from.
        std::fprintf(stderr, "block engine: BLAS %s\n", blas_description().c_str());
        std::fprintf(stderr, "%s\n",
                     block_summary(1, static_cast<long>(stats.fallback_kept.size())).c_str());
    }

    try {
        write_result_set(opt, solved_output(opt, false, 1, x.size(), x),
                         std::span<const RowRecord>(&rec, 1));
    } catch (const output_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return exit_input;
    }
    if (rec.status == RowStatus::misfit) {
        const bool far = scale_far_from_solver(normalization_scale(pb.n, pb.nnz, pb.y));
        std::fprintf(stderr, "%s\n",
                     misfit_warning(name, rec.residual, rec.sweeps, opt.residual_tol,
                                    far && !opt.normalize)
                         .c_str());
    }
    if ((opt.accelerate || opt.engine == Engine::block) && all_zero(pb.y))
        std::fprintf(stderr,
                     "%s: every magnitude in y is 0: with no relative residual to judge a fit "
                     "by, the accelerated solve stops at once (status fail)\n",
                     name.c_str());
    // The last line on stderr, after any warning about the fit.
    if (progress)
        end_solve_progress(pr, rec);
    return rec.status == RowStatus::fail ? exit_failed : exit_ok;
}

}  // namespace velmora
