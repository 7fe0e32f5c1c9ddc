/*
 * Runs the master and worker sides of a calibration in which each solved row is reported to the
 * master by itself. The master draws the starting matrix, restores finished rows from a checkpoint
 * when it resumes one, lists the rows still open and passes that list to the chosen schedule,
 * which fills the solution and the row records held in one MasterRows. finish_master then writes
 * the output files and removes the checkpoint, in that order. Until the rows are in, an input or
 * output error on the master ends the whole job.
 */
#include "long_run.hpp"

#include "Velmora_Calibration.hpp"
#include "master_rows.hpp"
#include "mpi_job.hpp"
#include "schedules.hpp"
#include "signals.hpp"
#include "solve_block.hpp"
#include "h5_result_file.hpp"
#include "output_files.hpp"
#include "solve_row.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

RowOptions row_options(const RunOptions& opt)
{
    return RowOptions{opt.normalize, opt.tries, opt.residual_tol, opt.accelerate,
                      opt.eps_rel, opt.mean_removal};
}

namespace {

// The sizes and the three digests tie a checkpoint to one problem, one set of magnitudes and one
// set of options, so that rows solved under other conditions are not mixed into this run.
CheckpointHeader checkpoint_header(const Problem& pb, const RunOptions& opt)
{
    CheckpointHeader h;
    h.m = pb.m;
    h.n = pb.n;
    h.p = pb.p;
    h.record_doubles = row_record_doubles;
    h.problem = problem_digest(pb, Layout::calibration);
    h.magnitudes = magnitudes_digest(pb.y);
    h.options = options_digest(opt);
    return h;
}

// Opens the checkpoint: continues an existing one under --resume, otherwise
// starts one, refusing to overwrite rows a user may still want.
void open_or_create_checkpoint(MasterRows& mr, const RunOptions& opt, bool resume)
{
    const Problem& pb = *mr.pb;
    const std::string path = checkpoint_file_name(opt.id);
    const CheckpointHeader head = checkpoint_header(pb, opt);
    // Comes before the file is made, because create_checkpoint registers its temporary file for
    // cleanup on a signal.
    install_signal_cleanup();
    mr.checkpointing = true;
    // A missing file is no error under --resume: the run then starts a checkpoint just as
    // --checkpoint does.
    if (access(path.c_str(), F_OK) != 0) {
        create_checkpoint(path, head, mr.ckpt);
        return;
    }
    if (!resume)
        throw input_error(path + ": a checkpoint of an earlier run is in the way: add --resume "
                                 "to continue from it, or remove it to start afresh");
    const CheckpointRows rows = open_checkpoint(path, head, mr.ckpt);
    if (!rows.note.empty())
        std::fprintf(stderr, "%s\n", rows.note.c_str());
    const std::size_t n = static_cast<std::size_t>(pb.n);
    // Records come in the order they were written, not in row order, so record k goes to row
    // rows.row[k]. With n = 3, record 2 holding row 5 copies x[6..8] to h[15..17], over the start
    // drawn there.
    for (std::size_t k = 0; k < rows.row.size(); ++k) {
        const int row = rows.row[k];
        std::copy_n(rows.x.begin() + static_cast<std::ptrdiff_t>(k * n), n,
                    mr.h.begin() + static_cast<std::ptrdiff_t>(entries(row, pb.n)));
        // keep_row and not accept_row: the row is in the file already and would otherwise be
        // appended a second time.
        keep_row(mr, row, unpack_record(rows.packed.data() + k * row_record_doubles));
    }
    // Remembered apart so that the time left is estimated from the rows solved in this run alone.
    mr.counts.done_at_start = mr.counts.done;
    std::fprintf(stderr, "%s: resuming with %d of %d rows done\n", path.c_str(), mr.counts.done,
                 pb.m);
    std::fflush(stderr);
}

}  // namespace

int run_master_long(const Problem& pb, int processes, const RunOptions& opt,
                    const LongRunOptions& lo)
{
    const int m = pb.m, n = pb.n;
    MasterRows mr;
    mr.pb = &pb;
    mr.ro = row_options(opt);
    // The same starting matrix as the contiguous blocks draw, whichever rows
    // are left to solve: a resumed row starts where it would have.
    mr.h.resize(entries(m, n));
    seed_random(current_time());
    draw_start(n, mr.h);
    // rec, done and h need their full size before a checkpoint is opened, since restored rows are
    // written straight into them by row number.
    mr.rec.resize(static_cast<std::size_t>(m));
    mr.done.assign(static_cast<std::size_t>(m), 0);
    mr.counts.m = m;

    // This split of all m rows serves the two printed lines only; the static schedule splits the
    // open rows again by itself.
    const RowPartition part = partition_rows(m, processes);
    std::printf("I am master! :-) we are %d processors. We will solve prblmid: %s.\n",
                part.num_procs, opt.id.c_str());
    std::printf("Average rows per processor is: %lf.\n", part.avg_rows_per_process);
    std::fflush(stdout);

    std::vector<int> todo;
    try {
        if (lo.checkpoint || lo.resume)
            open_or_create_checkpoint(mr, opt, lo.resume);
        for (int row = 0; row < m; ++row)
            if (!mr.done[static_cast<std::size_t>(row)])
                todo.push_back(row);
        start_progress(mr.progress, lo.progress);
        if (lo.schedule == Schedule::dynamic)
            master_dynamic(mr, processes, todo);
        else
            master_static_rows(mr, processes, todo, opt.id);
    } catch (const input_error& e) {
        abort_job(e.what(), exit_input);
    } catch (const output_error& e) {
        // The workers still wait for rows: only ending the job frees them.
        abort_job(e.what(), exit_input);
    }
    std::fflush(stdout);
    // Wipes the unfinished progress line from a terminal, so that warnings from finish_master do
    // not start in the middle of it.
    clear_progress(mr.progress);
    const int status = finish_master(pb, opt, matrix_output(opt, m, n, mr.h), mr.rec,
                                     mr.counts.failed, mr.counts.misfit,
                                     count_far_rows(pb.n, pb.nnz, pb.p, pb.y),
                                     mr.checkpointing ? &mr.ckpt : nullptr);
    // The job's last line on stderr, after any warning about the rows.
    end_progress(mr.progress, mr.counts);
    return status;
}

int run_worker_long(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo)
{
    // The master picks its side by the same test, so lo.schedule must be equal on every rank or
    // the two sides wait for different messages.
    if (lo.schedule == Schedule::dynamic)
        worker_dynamic(pb, row_options(opt));
    else
        worker_static_rows(pb, row_options(opt), problem_file_name(opt.id, opt.format));
    std::fflush(stdout);
    return exit_ok;
}

int count_far_rows(int n, int nnz, int p, std::span<const double> y)
{
    int far = 0;
    // A p of 0 gives no rows instead of a division by zero. The division drops an incomplete last
    // row: 14 values with p = 4 make 3 rows.
    const std::size_t rows = p > 0 ? y.size() / static_cast<std::size_t>(p) : 0;
    for (std::size_t row = 0; row < rows; ++row)
        far += scale_far_from_solver(normalization_scale(
                   n, nnz, y.subspan(row * static_cast<std::size_t>(p), static_cast<std::size_t>(p))))
                   ? 1
                   : 0;
    return far;
}

OutputFile matrix_output(const RunOptions& opt, int m, int n, std::span<const std::complex<double>> h)
{
    const std::string nameo = result_file_name(opt.id, opt.format);
    // The HDF5 writer needs the m x n shape spelled out; the other format gets the entries as one
    // flat sequence.
    if (opt.format == FileFormat::h5)
        return prepared_output(
            nameo, prepare_h5_result_file(nameo,
                                          ResultShape{true, static_cast<std::uint64_t>(m),
                                                      static_cast<std::uint64_t>(n)},
                                          h));
    return result_output(nameo, h);
}

int finish_master(const Problem& pb, const RunOptions& opt, const OutputFile& result,
                  std::span<const RowRecord> rec, int failed, int misfit, int far_rows,
                  CheckpointFile* ckpt)
{
    const std::string nameo = result.path;
    // The result, and the report when asked for, as one set: neither is
    // replaced unless both could be written.
    std::vector<OutputFile> out{result};
    if (opt.report)
        out.push_back(report_output(report_file_name(opt.id), rec));
    write_files_together(out);
    // Reached only when the files were written: if write_files_together throws, the checkpoint
    // stays and --resume can pick the rows up.
    if (ckpt)
        remove_checkpoint(*ckpt);
    // The last argument is true when normalization is off and more than half of the rows are far:
    // of 10 rows, 6 are enough (12 > 10) and 5 are not.
    if (misfit > 0)
        std::fprintf(stderr, "%s\n",
                     misfit_rows_warning(problem_file_name(opt.id, opt.format), misfit, pb.m, opt.residual_tol,
                                         !opt.normalize && 2 * far_rows > pb.m)
                         .c_str());
    // Failed rows change the exit status although the result has been written; misfit rows alone
    // only warn and still end with exit_ok.
    if (failed > 0) {
        std::fprintf(stderr,
                     "%s: %d of %d rows failed (their solves ended with a NaN mean change); "
                     "written as they were left\n",
                     nameo.c_str(), failed, pb.m);
        return exit_failed;
    }
    return exit_ok;
}
