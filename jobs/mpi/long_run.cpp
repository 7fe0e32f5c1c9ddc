#include "long_run.hpp"

#include "calibration_job.hpp"
#include "calibration_row_job.hpp"
#include "master_rows.hpp"
#include "mpi_job.hpp"
#include "schedules.hpp"
#include "signals.hpp"
#include "solve_block.hpp"
#include "worker_rows.hpp"
#include "h5_result_file.hpp"
#include "h5_rows.hpp"
#include "output_files.hpp"
#include "result_sink.hpp"
#include "solve_row.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

CheckpointHeader checkpoint_header(const MasterRows& mr, const RunOptions& opt)
{
    const Problem& pb = *mr.pb;
    CheckpointHeader h;
    h.m = pb.m;
    h.n = pb.n;
    h.p = pb.p;
    h.record_doubles = record_doubles(opt.learn);
    h.problem = problem_digest(pb, Layout::calibration);
    h.magnitudes = magnitudes_digest_of(mr);
    h.options = options_digest(opt);
    return h;
}

// A group the checkpoint holds only in part (a job stopped while its rows
// were being written, the last records) is solved again whole, as an
// uninterrupted job solves it: its rows leave the checkpoint and get their
// starting rows back. loaded lists the checkpoint's rows in file order.
void drop_partial_groups(MasterRows& mr, const std::vector<int>& loaded, std::size_t valid_bytes,
                         std::uint32_t start_seed)
{
    const Problem& pb = *mr.pb;
    const int G = mr.group_rows;
    const std::size_t groups = static_cast<std::size_t>((pb.m + G - 1) / G);
    std::vector<int> in(groups, 0), done(groups, 0);
    for (int row = 0; row < pb.m; ++row) {
        ++in[static_cast<std::size_t>(row / G)];
        done[static_cast<std::size_t>(row / G)] += mr.done[static_cast<std::size_t>(row)];
    }
    const auto partial = [&](int row) {
        const std::size_t g = static_cast<std::size_t>(row / G);
        return done[g] > 0 && done[g] < in[g];
    };
    const std::size_t d = static_cast<std::size_t>(std::count_if(loaded.begin(), loaded.end(), partial));
    if (d == 0)
        return;
    if (!std::all_of(loaded.end() - static_cast<std::ptrdiff_t>(d), loaded.end(), partial))
        throw input_error(mr.ckpt.path + ": holds part of a group of rows before other rows: not "
                                         "written by this program; remove it to start afresh");
    StartStream st;
    start_stream(pb.n, start_seed, st);
    std::vector<int> rows(loaded.end() - static_cast<std::ptrdiff_t>(d), loaded.end());
    std::sort(rows.begin(), rows.end());
    for (const int row : rows) {
        const RowRecord& r = mr.rec[static_cast<std::size_t>(row)];
        mr.done[static_cast<std::size_t>(row)] = 0;
        --mr.counts.done;
        mr.counts.failed -= r.status == RowStatus::fail ? 1 : 0;
        mr.counts.misfit -= r.status == RowStatus::misfit ? 1 : 0;
        if (master_holds_rows(mr))
            draw_start_row(st, static_cast<std::uint64_t>(row), returned_slot(mr, row));
    }
    const std::size_t keep = valid_bytes - d * checkpoint_record_bytes(mr.ckpt.h);
    if (ftruncate(mr.ckpt.fd, static_cast<off_t>(keep)) != 0 || lseek(mr.ckpt.fd, 0, SEEK_END) < 0)
        throw output_error(mr.ckpt.path + ": cannot continue it: " + std::strerror(errno));
}

// Opens the checkpoint: continues an existing one under --resume, otherwise
// starts one, refusing to overwrite rows a user may still want.
void open_or_create_checkpoint(MasterRows& mr, const RunOptions& opt, const std::string& path,
                               const std::string& resume, bool resuming, std::uint32_t start_seed)
{
    const Problem& pb = *mr.pb;
    const CheckpointHeader head = checkpoint_header(mr, opt);
    install_signal_cleanup();
    // Before the file is looked at: a second job of this id must not touch it.
    lock_checkpoint(path, mr.ckpt.lock);
    mr.checkpointing = true;
    // A job stopped by a signal says what it kept and how to go on from it.
    const std::string after = " of " + std::to_string(pb.m) + " rows; resume with: " + resume + "\n";
    const auto note = [&](int rows) {
        cleanup_note_count(rows);
        cleanup_set_note((path + ": stopped; the checkpoint holds ").c_str(), after.c_str());
    };
    if (access(path.c_str(), F_OK) != 0) {
        create_checkpoint(path, head, mr.ckpt);
        note(0);
        return;
    }
    if (!resuming)
        throw input_error(path + ": a checkpoint of an earlier run is in the way: add --resume "
                                 "to continue from it, or remove it to start afresh");
    // On HDF5 the rows stay in the checkpoint until the result is written.
    std::vector<int> loaded;
    const CheckpointScan scan = open_checkpoint_rows(
        path, head, mr.ckpt, [&](int row, std::span<const cplx> x, std::span<const double> packed) {
            if (master_holds_rows(mr))
                std::copy(x.begin(), x.end(), returned_slot(mr, row).begin());
            keep_row(mr, row, unpack_record(packed.data(), static_cast<int>(packed.size())));
            loaded.push_back(row);
        });
    if (mr.group_rows > 0)
        drop_partial_groups(mr, loaded, scan.valid_bytes, start_seed);
    if (!scan.note.empty())
        std::fprintf(stderr, "%s\n", scan.note.c_str());
    mr.counts.done_at_start = mr.counts.done;
    note(mr.counts.done);
    std::fprintf(stderr, "%s: resuming with %d of %d rows done\n", path.c_str(), mr.counts.done,
                 pb.m);
    std::fflush(stderr);
}

// Rows read back from the checkpoint into the result, a bounded piece at a
// time (they are in the order they finished; each piece goes in row order).
constexpr std::size_t resumed_piece_bytes = std::size_t{8} << 20;

void write_resumed_rows(const CheckpointFile& ckpt, std::size_t rows, int n, H5ResultOutput& out)
{
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::size_t per = std::max<std::size_t>(1, resumed_piece_bytes / (16 * std::max<std::size_t>(nn, 1)));
    std::vector<int> row, sorted_row;
    std::vector<cplx> x, sorted_x;
    std::vector<std::size_t> order;
    const auto flush = [&] {
        order.resize(row.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return row[a] < row[b]; });
        sorted_row.clear();
        sorted_x.clear();
        for (const std::size_t k : order) {
            sorted_row.push_back(row[k]);
            sorted_x.insert(sorted_x.end(), x.begin() + static_cast<std::ptrdiff_t>(k * nn),
                            x.begin() + static_cast<std::ptrdiff_t>((k + 1) * nn));
        }
        // Independent: the other ranks have written theirs and wait in the close.
        for_each_row_piece(sorted_row, false, [&](std::span<const int> piece, std::size_t first) {
            write_h5_result_row_set(out, piece, std::span<const cplx>(sorted_x).subspan(first * nn),
                                    h5_default);
        });
        row.clear();
        x.clear();
    };
    reread_checkpoint_rows(ckpt, rows, [&](int r, std::span<const cplx> e, std::span<const double>) {
        row.push_back(r);
        x.insert(x.end(), e.begin(), e.end());
        if (row.size() == per)
            flush();
    });
    if (!row.empty())
        flush();
}

// The rows a rank keeps on HDF5 written by all ranks together; the master adds
// the rows a resumed run read from its checkpoint.
bool write_local_rows(const Problem& pb, const RunOptions& opt, int my_rank, LocalRows& l,
                      const CheckpointFile* resumed, std::size_t resumed_rows, std::string& tmp)
{
    return write_h5_rows_together(
        pb.m, pb.n, opt, l.acc, my_rank,
        [&](H5ResultOutput& out) {
            for_each_row_piece(l.row, true, [&](std::span<const int> piece, std::size_t first) {
                write_h5_result_row_set(out, piece,
                                        std::span<const cplx>(l.x).subspan(first * static_cast<std::size_t>(pb.n)),
                                        l.acc.dxpl);
            });
            if (resumed && resumed_rows > 0)
                write_resumed_rows(*resumed, resumed_rows, pb.n, out);
        },
        tmp);
}

int run_master_long(const Problem& pb, int processes, const RunOptions& opt,
                    const LongRunOptions& lo, LocalRows* local)
{
    const int m = pb.m, n = pb.n;
    BlockStats stats;
    const RowJob job = calibration_job(pb, opt, &stats);
    MasterRows mr;
    mr.pb = &pb;
    mr.job = &job;
    mr.group_rows = batch_rows(job);
    mr.src.pb = &pb;
    mr.src.local = local;
    // The same starting matrix as the contiguous blocks draw, whichever rows
    // are left to solve: a resumed row starts where it would have. On HDF5
    // the ranks draw theirs from local->start, the same stream.
    const std::uint32_t start_seed = current_time();
    if (master_holds_rows(mr)) {
        mr.src.every_row = true;
        mr.src.x.resize(entries(m, n));
        draw_starts(start_seed, n, 0, mr.src.x);
    }
    mr.rec.resize(static_cast<std::size_t>(m));
    mr.done.assign(static_cast<std::size_t>(m), 0);
    mr.counts.m = m;

    const RowPartition part = partition_rows(m, processes);
    print_master_banner(part.num_procs, opt.id, part.avg_rows_per_process);

    // A checkpoint that is refused is an input fault: every rank hears of it
    // before any row is handed out, and the job ends without an abort.
    std::string fault;
    try {
        if (lo.checkpoint || lo.resume)
            open_or_create_checkpoint(mr, opt, checkpoint_path(opt, lo), lo.resume_command,
                                      lo.resume, start_seed);
    } catch (const std::runtime_error& e) {
        fault = e.what();
        // A lock taken before the refusal goes with it; one held by another
        // job was never taken here, and stays.
        unlock_checkpoint(mr.ckpt.lock);
    }
    if (any_rank_failed(fault, root_process))
        return exit_input;
    std::vector<int> todo;
    try {
        for (int row = 0; row < m; ++row)
            if (!mr.done[static_cast<std::size_t>(row)])
                todo.push_back(row);
        count_groups(mr, todo);
        start_progress(mr.progress, lo.progress);
        if (lo.schedule == Schedule::dynamic)
            master_dynamic(mr, processes, todo);
        else
            master_static_rows(mr, processes, todo, input_path(opt));
    } catch (const input_error& e) {
        unlock_checkpoint(mr.ckpt.lock);
        abort_job(e.what(), exit_input);
    } catch (const output_error& e) {
        // The workers still wait for rows: only ending the job frees them.
        unlock_checkpoint(mr.ckpt.lock);
        abort_job(e.what(), exit_input);
    }
    std::fflush(stdout);
    clear_progress(mr.progress);
    // Which engine kept the rows, from every rank (the workers' part of it).
    long kept = job.engine == Engine::block ? static_cast<long>(stats.fallback_kept.size()) : 0;
    if (job.engine == Engine::block)
        MPI_Reduce(MPI_IN_PLACE, &kept, 1, MPI_LONG, MPI_SUM, root_process, MPI_COMM_WORLD);
    OutputFile result;
    if (!master_holds_rows(mr)) {
        std::string tmp;
        bool ok = false;
        try {
            ok = write_local_rows(pb, opt, root_process, *mr.src.local, mr.checkpointing ? &mr.ckpt : nullptr,
                                  static_cast<std::size_t>(mr.counts.done_at_start), tmp);
        } catch (const std::exception& e) {
            abort_job(e.what(), exit_input);
        }
        if (!ok)
            return exit_input;
        result = prepared_output(output_path(opt), tmp);
    } else {
        result = matrix_output(opt, m, n, mr.src.x);
    }
    const int status = finish_master(
        pb, opt, result, mr.rec, mr.counts.failed, mr.counts.misfit,
        far_rows_of(mr),
        mr.checkpointing ? &mr.ckpt : nullptr);
    if (job.engine == Engine::block)
        print_block_summary(m - mr.counts.done_at_start, kept);
    // The job's last line on stderr, after any warning about the rows.
    end_progress(mr.progress, mr.counts);
    return status;
}

int run_worker_long(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo,
                    int my_rank, LocalRows* local)
{
    // The job first, as the master makes it (its pattern is made by the ranks
    // together), then the master's verdict on its checkpoint.
    BlockStats stats;
    const RowJob job = calibration_job(pb, opt, &stats);
    if (any_rank_failed("", my_rank))
        return exit_input;
    RowSource wr;
    wr.pb = &pb;
    wr.local = local;
    if (lo.schedule == Schedule::dynamic)
        worker_dynamic(wr, job);
    else
        worker_static_rows(wr, job, input_path(opt));
    std::fflush(stdout);
    if (job.engine == Engine::block) {
        long kept = static_cast<long>(stats.fallback_kept.size());
        MPI_Reduce(&kept, nullptr, 1, MPI_LONG, MPI_SUM, root_process, MPI_COMM_WORLD);
    }
    // The text source sent every row back; on HDF5 the worker writes its own.
    if (text_source(wr))
        return exit_ok;
    std::string tmp;
    return write_local_rows(pb, opt, my_rank, *wr.local, nullptr, 0, tmp) ? exit_ok : exit_input;
}

}  // namespace

int run_long(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo, int my_rank,
             int processes, LocalRows* local)
{
    return my_rank == root_process ? run_master_long(pb, processes, opt, lo, local)
                                   : run_worker_long(pb, opt, lo, my_rank, local);
}

}  // namespace velmora
