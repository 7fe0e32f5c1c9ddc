#include "h5_job.hpp"

#include "calibration_job.hpp"
#include "calibration_row_job.hpp"
#include "agreement.hpp"
#include "h5_access.hpp"
#include "h5_rows.hpp"
#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "mat_problem_file.hpp"
#include "long_run.hpp"
#include "master_finish.hpp"
#include "master_rows.hpp"
#include "output_files.hpp"
#include "random.hpp"
#include "row_source.hpp"
#include "solve_block.hpp"
#include "start_rows.hpp"
#include "work_memory.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <mpi.h>
#include <string>
#include <vector>

namespace velmora {

namespace {

// The rows of y a rank reads and of x it solves in the contiguous blocks: its
// own block. Under the long-run options a rank takes its rows as the job goes,
// about as many.
struct OwnRows {
    std::uint64_t first = 0, count = 0;
};

OwnRows own_rows(const RowPartition& part, int my_rank)
{
    if (my_rank >= part.num_procs)
        return {};
    return {static_cast<std::uint64_t>(part.start_row[static_cast<std::size_t>(my_rank)]),
            static_cast<std::uint64_t>(part.num_rows[static_cast<std::size_t>(my_rank)])};
}

// What a rank allocates besides the pattern: its rows of y and of the
// estimate, and their records; the master every row's record (and under the
// long-run options which rows are done and which are left); the work arrays
// of one solve.
double rank_bytes(const Problem& q, const OwnRows& own, bool blocks, int my_rank,
                  const RunOptions& opt)
{
    const double record = sizeof(RowRecord) + (opt.report ? 8.0 * record_doubles(opt.learn) : 0);
    double b = static_cast<double>(own.count) * (16.0 * q.n + 8.0 * q.p + record) +
               solve_work_bytes(q.n, q.p, opt.normalize, opt.accelerate, opt.mean_removal) +
               (opt.engine == Engine::block ? dense_pattern_bytes(q.n, q.p) : 0);
    if (my_rank == root_process)
        b += (record + (blocks ? 0.0 : sizeof(char) + sizeof(int))) * q.m;
    return b;
}

// The contiguous blocks, each rank writing its own rows of the result.
int run_blocks(Problem& pb, const RowPartition& part, const OwnRows& own,
               const RunOptions& opt, const H5Access& acc, int my_rank, int far_rows)
{
    const int n = pb.n, m = pb.m;
    const bool master = my_rank == root_process;
    const int rows = static_cast<int>(own.count);

    // The rank's own block, its magnitudes read already into pb.y.
    LocalRows l;
    l.block = true;
    l.row.resize(own.count);
    std::iota(l.row.begin(), l.row.end(), static_cast<int>(own.first));
    l.y = std::move(pb.y);
    l.x.resize(entries(rows, n));
    std::vector<cplx>& a = l.x;
    draw_starts(agreed_seed(my_rank), n, own.first, a);
    if (master && part.num_procs > 0)
        print_master_banner(part.num_procs, opt.id, part.avg_rows_per_process);

    RowSource src;
    src.pb = &pb;
    src.local = &l;
    BlockStats stats;
    const RowJob job = calibration_job(pb, opt, &stats);
    drop_own_pattern(job, pb);
    std::vector<RowRecord> rec(static_cast<std::size_t>(rows));
    const RowCounts mine = solve_block(job, src, l.row, rec);
    std::fflush(stdout);
    // The block engine adds the rows whose sequential fallback result was kept.
    const int tallies = job.engine == Engine::block ? 3 : 2;
    int counts[3] = {mine.failed, mine.misfit, static_cast<int>(stats.fallback_kept.size())};
    MPI_Reduce(master ? MPI_IN_PLACE : counts, counts, tallies, MPI_INT, MPI_SUM, root_process,
               MPI_COMM_WORLD);

    // The records are small (a few doubles a row): the master gathers them all.
    std::vector<RowRecord> all;
    if (opt.report) {
        const int rd = record_doubles(opt.learn);
        std::vector<double> packed(entries(rows, rd));
        for (int k = 0; k < rows; ++k)
            pack_record(rec[static_cast<std::size_t>(k)],
                        packed.data() + entries(k, rd), rd);
        std::vector<int> cnt, displ;
        std::vector<double> packed_all;
        int procs = 0;
        MPI_Comm_size(MPI_COMM_WORLD, &procs);
        if (master) {
            cnt.assign(static_cast<std::size_t>(procs), 0);
            displ.assign(static_cast<std::size_t>(procs), 0);
            for (int k = 0; k < part.num_procs; ++k) {
                cnt[static_cast<std::size_t>(k)] = part.num_rows[static_cast<std::size_t>(k)] * rd;
                displ[static_cast<std::size_t>(k)] = part.start_row[static_cast<std::size_t>(k)] * rd;
            }
            packed_all.resize(entries(m, rd));
        }
        MPI_Gatherv(packed.data(), rows * rd, MPI_DOUBLE, packed_all.data(),
                    cnt.data(), displ.data(), MPI_DOUBLE, root_process, MPI_COMM_WORLD);
        if (master) {
            all.resize(static_cast<std::size_t>(m));
            for (int k = 0; k < m; ++k)
                all[static_cast<std::size_t>(k)] =
                    unpack_record(packed_all.data() + entries(k, rd), rd);
        }
    }

    // The result: a temporary reserved by the master, written by every rank.
    std::string tmp;
    const bool written = write_h5_rows_together(
        m, n, opt, acc, my_rank,
        [&](H5ResultOutput& out) {
            if (m > 0)
                write_h5_result_rows(out, own.first, own.count, a, acc.dxpl);
        },
        tmp);
    if (!written)
        return exit_input;
    if (!master)
        return exit_ok;
    const int status = finish_master(pb, opt, prepared_output(output_path(opt), tmp), all,
                                     counts[0], counts[1], far_rows, nullptr);
    if (job.engine == Engine::block)
        print_block_summary(m, counts[2]);
    return status;
}

}  // namespace

int run_h5_job(const RunOptions& opt, const LongRunOptions& lo, int my_rank, int processes)
{
    const std::string name = input_path(opt);
    const MpioAccess mpio;
    const H5Access& acc = mpio.access;
    const bool blocks = default_run(lo);
    // Opening and creating are collective: ranks that named other files
    // would wait in each other's collectives for ever.
    if (const std::string d =
            file_disagreement(opt.id, name, result_file_name(opt.id, FileFormat::h5));
        !d.empty()) {
        if (my_rank == root_process)
            std::fprintf(stderr, "%s\n", d.c_str());
        return exit_input;
    }
    Problem pb;
    H5ProblemInput in;
    std::string fault;
    RowPartition part;
    OwnRows own;
    try {
        if (opt.format == FileFormat::mat)
            open_mat_problem(name, Layout::calibration, acc.fapl, in, pb);
        else
            open_h5_problem(name, Layout::calibration, acc.fapl, in, pb);
        part = job_partition(calibration_batch_rows(opt), pb.m, processes);
        own = own_rows(part, my_rank);
        // MATLAB's Y is read, and X written, through a copy of the rows as stored.
        const double copy =
            in.transposed ? static_cast<double>(own.count) * (8.0 * pb.p + 16.0 * pb.n) : 0;
        require_memory(name, Layout::calibration,
                       4.0 * (static_cast<double>(pb.n) + 1 + pb.nnz) +
                           rank_bytes(pb, own, blocks, my_rank, opt) + copy);
        read_h5_pattern(in, pb);
        if (blocks)
            allocate_values(name, pb.y, own.count * static_cast<std::uint64_t>(pb.p), "y");
    } catch (const input_error& e) {
        fault = e.what();
    }
    if (any_rank_failed(fault, my_rank))
        return exit_input;
    // Every rank holds the verdict, so the master alone says it.
    if (const std::string d = disagreement(pb, opt, lo, name); !d.empty()) {
        if (my_rank == root_process)
            std::fprintf(stderr, "%s\n", d.c_str());
        return exit_input;
    }
    // The settings a MATLAB file left to their defaults.
    if (my_rank == root_process && !pb.warning.empty())
        std::fprintf(stderr, "%s\n", pb.warning.c_str());
    if (!blocks && pb.m > 0) {
        LocalRows l;
        const int status = open_local_rows(in, pb, acc, lo.checkpoint || lo.resume, opt, my_rank,
                                           processes, l)
                               ? run_long(pb, opt, lo, my_rank, processes, &l)
                               : exit_input;
        close_h5_problem(in);
        return status;
    }
    // One collective read, zero rows included; each rank's verdict on its own
    // rows is agreed before any solve. An empty y has no storage to read from,
    // and every rank knows m alike.
    try {
        if (pb.m > 0)
            read_h5_y_rows(in, own.first, own.count, acc.dxpl, pb.y);
    } catch (const input_error& e) {
        fault = e.what();
    }
    close_h5_problem(in);
    if (any_rank_failed(fault, my_rank))
        return exit_input;

    // Negative magnitudes and rows far from the solver's scale, over all rows.
    long long tally[2] = {
        static_cast<long long>(std::count_if(pb.y.begin(), pb.y.end(), [](double v) { return v < 0; })),
        count_far_rows(pb.n, pb.nnz, pb.p, pb.y)};
    MPI_Allreduce(MPI_IN_PLACE, tally, 2, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    if (my_rank == root_process)
        warn_negative_magnitudes(name, static_cast<std::uint64_t>(tally[0]), y_count(pb, Layout::calibration));

    return run_blocks(pb, part, own, opt, acc, my_rank, static_cast<int>(tally[1]));
}

}  // namespace velmora
