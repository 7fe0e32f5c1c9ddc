/*
 * Runs the calibration from text files over the MPI ranks. The ranks first agree that the file was
 * read and that their settings match; then the long-run schedules take over, or the rows are
 * solved in contiguous blocks. For the blocks, every rank computes the same partition, the master
 * sends each worker its starts and magnitudes, solves its own block and gathers the results in the
 * order workers finish. The sends of run_master and run_worker must match the other's receives in
 * order, tag and length.
 */
#include "text_job.hpp"

#include "agreement.hpp"
#include "calibration_job.hpp"
#include "calibration_row_job.hpp"
#include "long_run.hpp"
#include "master_finish.hpp"
#include "mpi_job.hpp"
#include "run_rows.hpp"
#include "solve_block.hpp"
#include "work_memory.hpp"
#include "worker_rows.hpp"

#include <algorithm>
#include <climits>
#include <complex>
#include <cstdio>
#include <mpi.h>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;

// What a rank allocates besides the reader's arrays, for the memory check before
// anything is allocated: the master the whole m x n estimate and every row's
// record, a worker its block's rows and magnitudes; each the work arrays of one
// solve at a time, and under the block engine the dense pattern.
double rank_bytes(const Problem& q, int processes, int rank, const RunOptions& opt)
{
    // This runs while the file is being read, before a RowJob exists, so the batch size comes from
    // the options.
    const RowPartition part = job_partition(calibration_batch_rows(opt), q.m, processes);
    const double work = solve_work_bytes(q.n, q.p, opt.normalize, opt.accelerate, opt.mean_removal) +
                        (opt.engine == Engine::block ? dense_pattern_bytes(q.n, q.p) : 0);
    const double record = sizeof(RowRecord);
    const double packed = opt.report ? 8.0 * record_doubles(opt.learn) : 0;
    // A complex entry takes 16 bytes and a double 8; the floating constants also keep m * n from
    // overflowing an int. Packed records are counted for the largest block only, since the master
    // receives them one worker at a time.
    if (rank == root_process)
        return 16.0 * q.m * q.n + record * q.m + packed * part.max_rows_per_process + work;
    // Such a rank has no block and needs nothing more, so it returns before its entry in num_rows
    // is looked up.
    if (rank >= part.num_procs)
        return 0;
    // A block of 10 rows with n = 100 and p = 400 takes 10 * (1600 + 3200) = 48000 bytes, plus its
    // records and the work arrays.
    return part.num_rows[rank] * (16.0 * q.n + 8.0 * q.p + record + packed) + work;
}

// The block engine's workers add to their counts message the rows whose
// sequential fallback result was kept.
int counts_ints(const RowJob& job) { return job.engine == Engine::block ? 3 : 2; }

long fallback_kept(const BlockStats& st) { return static_cast<long>(st.fallback_kept.size()); }

// All blocks go out before the master solves its own, so the workers compute meanwhile; only then
// does it collect their results.
int run_master(const Problem& pb, const RowPartition& part, const RunOptions& opt, const RowJob& job,
               const BlockStats& stats)
{
    const int n = pb.n, p = pb.p, np = part.num_procs;
    if (np == 0) {
        // m = 0: nothing to solve, and an empty matrix is still a result.
        return finish_master(pb, opt, matrix_output(opt, 0, n, {}), {}, 0, 0, 0, nullptr);
    }
    // Message counts are ints: a block must fit in one message. A lone process
    // sends none.
    const auto max_entries = static_cast<long long>(part.max_rows_per_process) * std::max(n, p);
    // The product is formed in long long, because the counts rows * n and rows * p below are plain
    // ints. With p = 4000 as the larger side, blocks of up to 536870 rows pass and 536871 are
    // refused.
    if (np > 1 && max_entries > INT_MAX)
        abort_job(input_path(opt) + ": blocks of " +
                      std::to_string(part.max_rows_per_process) +
                      " rows are too large for one message; run on more processes",
                  exit_input);

    RowSource src;
    src.pb = &pb;
    src.every_row = true;
    src.x.resize(entries(pb.m, n));
    // h is the source's own matrix: the master's rows are solved in it and the workers' rows are
    // received into it, so gathering needs no second copy.
    std::vector<cplx>& h = src.x;
    draw_starts(current_time(), n, 0, h);

    print_master_banner(np, opt.id, part.avg_rows_per_process);

    // Size, starts and magnitudes share one tag, and MPI keeps messages between two ranks in
    // order, so the worker must receive them in this same sequence. A block starting at row 4 with
    // n = 3 is sent from h[12].
    for (int k = 1; k < np; ++k) {
        const int rows = part.num_rows[k], first = part.start_row[k];
        MPI_Send(&part.num_rows[k], 1, MPI_INT, k, tag_block, MPI_COMM_WORLD);
        MPI_Send(h.data() + entries(first, n), rows * n, MPI_C_DOUBLE_COMPLEX, k, tag_block,
                 MPI_COMM_WORLD);
        MPI_Send(pb.y.data() + entries(first, p), rows * p, MPI_DOUBLE, k, tag_block,
                 MPI_COMM_WORLD);
    }

    std::vector<RowRecord> rec(static_cast<std::size_t>(pb.m));
    std::vector<int> mine(static_cast<std::size_t>(part.num_rows[0]));
    // The master's block is the first one, so its row numbers start at 0.
    std::iota(mine.begin(), mine.end(), 0);
    RowCounts counts = solve_block(job, src, mine, rec);
    // Read only after solve_block, since the solve is what fills stats.
    long kept = fallback_kept(stats);
    const int rd = record_doubles(opt.learn);
    // One buffer, sized for the largest block and reused for each worker.
    std::vector<double> packed(opt.report ? entries(part.max_rows_per_process, rd) : 0);

    std::vector<bool> delivered(static_cast<std::size_t>(np), false);
    for (int k = 1; k < np; ++k) {
        // The sender is known only from the probe; its rows go straight into h.
        MPI_Status st;
        MPI_Probe(MPI_ANY_SOURCE, tag_result, MPI_COMM_WORLD, &st);
        const int sender = st.MPI_SOURCE;
        // The range is tested before delivered is indexed, and a second result from the same rank
        // is refused too, as it would overwrite rows and leave another worker's unreceived.
        if (sender < 1 || sender >= np || delivered[static_cast<std::size_t>(sender)])
            abort_job(input_path(opt) + ": rank " + std::to_string(sender) +
                          " sent rows it was not given",
                      exit_input);
        delivered[static_cast<std::size_t>(sender)] = true;
        const int rows = part.num_rows[sender];
        // From here on the receives name the sender, so messages of workers finishing at the same
        // time cannot mix.
        receive_exactly(h.data() + entries(part.start_row[sender], n), rows * n,
                        MPI_C_DOUBLE_COMPLEX, sender, tag_result, "solved rows", input_path(opt));
        // Under the other engines only two ints arrive; the third stays 0 and leaves kept
        // unchanged.
        int worker_counts[3] = {0, 0, 0};
        receive_exactly(worker_counts, counts_ints(job), MPI_INT, sender, tag_row_counts,
                        "row counts", input_path(opt));
        counts.failed += worker_counts[0];
        counts.misfit += worker_counts[1];
        kept += worker_counts[2];
        if (opt.report) {
            receive_exactly(packed.data(), rows * rd, MPI_DOUBLE, sender,
                            tag_records, "row records", input_path(opt));
            // Records come in block order: for a block starting at row 6, the record at j = 2 goes
            // into rec[8].
            for (int j = 0; j < rows; ++j)
                rec[static_cast<std::size_t>(part.start_row[sender] + j)] =
                    unpack_record(packed.data() + entries(j, rd), rd);
        }
    }
    std::fflush(stdout);
    const int status = finish_master(pb, opt, matrix_output(opt, pb.m, n, h), rec, counts.failed,
                                     counts.misfit, count_far_rows(pb.n, pb.nnz, pb.p, pb.y), nullptr);
    // kept now covers the master's own rows and those of every worker.
    if (job.engine == Engine::block)
        print_block_summary(pb.m, kept);
    return status;
}

int run_worker(const Problem& pb, const RowPartition& part, int my_rank, const RunOptions& opt,
               const RowJob& job, const BlockStats& stats)
{
    // The block's size is this rank's own partition's: the ranks agree on m, so
    // any other number is a fault, refused before anything is sized from it.
    const int num_rows_rec = part.num_rows[my_rank];
    int announced = 0;
    receive_exactly(&announced, 1, MPI_INT, root_process, tag_block, "block size", input_path(opt));
    if (announced != num_rows_rec)
        abort_job(input_path(opt) + ": rank " + std::to_string(my_rank) + " was sent " +
                      std::to_string(announced) + " rows where its block holds " +
                      std::to_string(num_rows_rec),
                  exit_input);
    RowSource src;
    src.pb = &pb;
    // The source lists matrix row numbers, not positions in the block: 3 rows starting at row 6
    // give 6, 7, 8.
    src.row.resize(static_cast<std::size_t>(num_rows_rec));
    std::iota(src.row.begin(), src.row.end(), part.start_row[my_rank]);
    size_received_block(src, num_rows_rec);
    // a and y refer to the source's arrays, so what is received here is what solve_block works on,
    // and a holds the solutions afterwards.
    std::vector<cplx>& a = src.x;
    std::vector<double>& y = src.y;
    receive_exactly(a.data(), num_rows_rec * pb.n, MPI_C_DOUBLE_COMPLEX, root_process, tag_block,
                    "starting rows", input_path(opt));
    receive_exactly(y.data(), num_rows_rec * pb.p, MPI_DOUBLE, root_process, tag_block,
                    "magnitudes", input_path(opt));

    std::vector<RowRecord> rec(static_cast<std::size_t>(num_rows_rec));
    const RowCounts counts = solve_block(job, src, src.row, rec);
    std::fflush(stdout);

    // The solved rows go first because the master probes for tag_result. Counts and records follow
    // in the order it receives them; a blocking send may wait for its receive, so another order
    // could hang both ranks.
    MPI_Send(a.data(), num_rows_rec * pb.n, MPI_C_DOUBLE_COMPLEX, root_process, tag_result,
             MPI_COMM_WORLD);
    const int sent_counts[3] = {counts.failed, counts.misfit, static_cast<int>(fallback_kept(stats))};
    MPI_Send(sent_counts, counts_ints(job), MPI_INT, root_process, tag_row_counts, MPI_COMM_WORLD);
    // The master tests the same option before it waits for this message, so both sides must agree
    // on it.
    if (opt.report) {
        const int rd = record_doubles(opt.learn);
        std::vector<double> packed(entries(num_rows_rec, rd));
        for (int k = 0; k < num_rows_rec; ++k)
            pack_record(rec[static_cast<std::size_t>(k)], packed.data() + entries(k, rd), rd);
        MPI_Send(packed.data(), num_rows_rec * rd, MPI_DOUBLE, root_process,
                 tag_records, MPI_COMM_WORLD);
    }
    return exit_ok;
}

}  // namespace

int run_text_job(const RunOptions& opt, const LongRunOptions& lo, int my_rank, int processes,
                 Problem& pb)
{
    const std::string name = input_path(opt);
    std::string fault;
    try {
        const auto extra = [&](const Problem& q) { return rank_bytes(q, processes, my_rank, opt); };
        // A fault is caught and kept rather than returned at once, so that every rank reaches
        // any_rank_failed; a rank leaving early would keep the others waiting in it.
        read_problem(name, Layout::calibration, my_rank == root_process, extra, pb);
    } catch (const input_error& e) {
        fault = e.what();
        // rfind from position 0 tests for a prefix, so the hint is added only when the file could
        // not be opened, not for faults in its contents.
        if (fault.rfind(name + ": cannot open", 0) == 0)
            fault += id_names_a_file(opt);
    }
    if (any_rank_failed(fault, my_rank))
        return exit_input;
    if (my_rank == root_process && !pb.warning.empty())
        std::fprintf(stderr, "%s\n", pb.warning.c_str());
    // Every rank knows the verdict, so the master alone reports it.
    if (const std::string d = disagreement(pb, opt, lo, name); !d.empty()) {
        if (my_rank == root_process)
            std::fprintf(stderr, "%s\n", d.c_str());
        return exit_input;
    }

    // An empty problem skips the long-run schedules even if they were asked for; run_master then
    // finishes with an empty matrix.
    if (!default_run(lo) && pb.m > 0)
        return run_long(pb, opt, lo, my_rank, processes);
    // Declared before the job, which is given its address and fills it during the solve.
    BlockStats stats;
    const RowJob job = calibration_job(pb, opt, &stats);
    drop_own_pattern(job, pb);
    // Computed on each rank alone from the same m, batch size and process count, so the partition
    // itself is never sent.
    const RowPartition part = job_partition(batch_rows(job), pb.m, processes);
    // Ranks at or beyond num_procs (more processes than rows or groups) get no messages.
    if (my_rank == root_process)
        return run_master(pb, part, opt, job, stats);
    if (my_rank < part.num_procs)
        return run_worker(pb, part, my_rank, opt, job, stats);
    return exit_ok;
}

}  // namespace velmora
