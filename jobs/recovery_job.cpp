#include "recovery_job.hpp"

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
    try {
        x.resize(static_cast<std::size_t>(pb.n));
        draw_starts(current_time(), pb.n, 0, x);
        const SweepSink lines = program_sink(pb.s.disp);
        const int row = 0;
        RowOutcome out;
        solve_rows(program_job(pb, Layout::recovery, row_options(opt)),
                   RowBatch{std::span<const int>(&row, 1), pb.y, x},
                   progress ? with_progress(lines, pr) : lines, {}, std::span<RowOutcome>(&out, 1));
        rec = row_record(out);
    } catch (const std::bad_alloc&) {
        // The check counts what the solve takes, but other processes or limits
        // can still leave less than it found.
        std::fprintf(stderr, "%s: out of memory for m = %d, n = %d, nnz = %d\n", name.c_str(),
                     pb.m, pb.n, pb.nnz);
        return exit_input;
    }
    std::fflush(stdout);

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
    if (opt.accelerate && all_zero(pb.y))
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
