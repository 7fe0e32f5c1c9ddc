#include "h5_rows.hpp"

#include "calibration_job.hpp"
#include "h5_access.hpp"
#include "master_finish.hpp"
#include "run_rows.hpp"
#include "output_files.hpp"
#include "problem_digest.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdio>
#include <exception>
#include <mpi.h>

namespace velmora {

std::string broadcast_string(std::string s)
{
    int len = static_cast<int>(s.size());
    MPI_Bcast(&len, 1, MPI_INT, root_process, MPI_COMM_WORLD);
    s.resize(static_cast<std::size_t>(len));
    MPI_Bcast(s.data(), len, MPI_CHAR, root_process, MPI_COMM_WORLD);
    return s;
}

namespace {

// One step of the result's write on every rank, then the verdict of all: the
// step's fault (its message naming the file the user asked for) is printed
// once and every rank returns false.
template <class Step>
bool all_done(Step step, const std::string& tmp, const std::string& nameo, int my_rank)
{
    std::string fault;
    try {
        step();
    } catch (const std::exception& e) {
        fault = naming_target(e.what(), tmp, nameo);
    }
    return !any_rank_failed(fault, my_rank);
}

}  // namespace

bool write_h5_rows_together(int m, int n, const RunOptions& opt, const H5Access& acc,
                            int my_rank, const std::function<void(H5ResultOutput&)>& write_mine,
                            std::string& tmp)
{
    const bool master = my_rank == root_process;
    const std::string nameo = output_path(opt);
    const ResultShape shape{true, static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(n),
                            opt.format == FileFormat::mat};
    // Open MPI's collective writes can print an ENOSPC and report success,
    // leaving holes that read as zeros, and a close that fails to write the
    // metadata leaves the file open until MPI ends, where HDF5 crashes closing
    // it. So the space is found before the file is created (the create frees
    // it again), the file's whole length is allocated on disk before anything
    // is written into it, and every step is agreed before the next.
    if (!all_done([&] {
            if (master) {
                tmp = reserve_temp_file(nameo);
                reserve_file_space(tmp, h5_result_bytes_bound(shape), nameo);
            }
        }, tmp, nameo, my_rank)) {
        if (master && !tmp.empty())
            discard_temp_file(tmp);
        return false;
    }
    tmp = broadcast_string(tmp);

    H5ResultOutput out;
    std::uint64_t bytes = 0;
    bool ok =
        all_done([&] {
            create_h5_result(tmp, shape, acc.fapl, out);
            bytes = h5_result_bytes(out);
            if (master)
                reserve_file_space(tmp, bytes, nameo);
        }, tmp, nameo, my_rank) &&
        all_done([&] { flush_h5_result(out); }, tmp, nameo, my_rank) &&
        all_done([&] { write_mine(out); }, tmp, nameo, my_rank) &&
        all_done([&] {
            flush_h5_result(out);
            if (const std::string why = sync_mpio_file(out.file, acc.fapl); !why.empty())
                throw output_error(nameo + ": write failed: " + why);
        }, tmp, nameo, my_rank);
    // Closed on every rank whatever happened: nothing of the file may be left
    // open when MPI ends (HDF5 would close it then, and crash). After a fault
    // already said, the close is collective all the same but says nothing.
    if (ok)
        ok = all_done([&] { close_h5_result(out); }, tmp, nameo, my_rank) &&
             all_done([&] {
                 if (!master)
                     return;
                 // The close is collective: every rank's writes are done.
                 if (shape.matlab && !stamp_mat_header(tmp))
                     throw output_error(nameo + ": write failed: " + std::strerror(errno));
                 settle_file(tmp, bytes, nameo);
             }, tmp, nameo, my_rank);
    else
        try {
            close_h5_result(out);
        } catch (const output_error&) {
        }
    if (!ok && master)
        discard_temp_file(tmp);
    return ok;
}

YScan scan_y(H5ProblemInput& in, const Problem& pb, bool digest, int my_rank, int processes,
             std::string& fault)
{
    const RowPartition part = partition_rows(pb.m, processes);
    const int p = pb.p;
    const bool has_rows = my_rank < part.num_procs;
    const int first = has_rows ? part.start_row[static_cast<std::size_t>(my_rank)] : 0;
    const int rows = has_rows ? part.num_rows[static_cast<std::size_t>(my_rank)] : 0;

    // The turn passes as the saved stream; an empty message says the stream
    // broke on the way (a rank could not read), and is passed on as it came.
    DigestStream d;
    bool intact = true;
    if (digest && has_rows && my_rank > 0) {
        MPI_Status st;
        MPI_Probe(my_rank - 1, tag_digest, MPI_COMM_WORLD, &st);
        int len = 0;
        MPI_Get_count(&st, MPI_BYTE, &len);
        std::vector<unsigned char> state(static_cast<std::size_t>(std::max(len, 0)));
        MPI_Recv(state.data(), len, MPI_BYTE, my_rank - 1, tag_digest, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        intact = len > 0;
        if (intact)
            d.restore(state);
    }

    YScan scan;
    const std::size_t row_bytes = 8 * static_cast<std::size_t>(std::max(p, 1));
    const int piece = static_cast<int>(std::clamp<std::size_t>(y_scan_bytes / row_bytes, 1, INT_MAX));
    std::vector<double> y(static_cast<std::size_t>(std::min(piece, rows)) * static_cast<std::size_t>(p));
    for (int at = 0; at < rows && fault.empty(); at += piece) {
        const int count = std::min(piece, rows - at);
        const std::span<double> v(y.data(), static_cast<std::size_t>(count) * static_cast<std::size_t>(p));
        try {
            read_h5_y_rows(in, static_cast<std::uint64_t>(first + at),
                           static_cast<std::uint64_t>(count), h5_default, v);
        } catch (const input_error& e) {
            fault = e.what();
            break;
        }
        scan.negatives += std::count_if(v.begin(), v.end(), [](double u) { return u < 0; });
        scan.far_rows += count_far_rows(pb.n, pb.nnz, p, v);
        if (digest && intact)
            d.add(std::span<const double>(v));
    }
    intact = intact && fault.empty();

    if (digest && has_rows) {
        const std::vector<unsigned char> state = intact ? d.save() : std::vector<unsigned char>{};
        const int next = my_rank + 1 < part.num_procs ? my_rank + 1 : root_process;
        if (next != my_rank)
            MPI_Send(state.data(), static_cast<int>(state.size()), MPI_BYTE, next, tag_digest,
                     MPI_COMM_WORLD);
        // The last turn's stream comes back to the master, whose digest it is.
        if (my_rank == root_process && part.num_procs > 1) {
            MPI_Status st;
            MPI_Probe(part.num_procs - 1, tag_digest, MPI_COMM_WORLD, &st);
            int len = 0;
            MPI_Get_count(&st, MPI_BYTE, &len);
            std::vector<unsigned char> last(static_cast<std::size_t>(std::max(len, 0)));
            MPI_Recv(last.data(), len, MPI_BYTE, st.MPI_SOURCE, tag_digest, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
            if (len > 0)
                d.restore(last);
        }
        if (my_rank == root_process)
            scan.digest = d.digest();
    } else if (digest && my_rank == root_process) {
        scan.digest = d.digest();  // m = 0: the digest of nothing
    }

    long long tally[2] = {scan.negatives, scan.far_rows};
    MPI_Allreduce(MPI_IN_PLACE, tally, 2, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
    scan.negatives = tally[0];
    scan.far_rows = tally[1];
    return scan;
}

void for_each_row_piece(std::span<const int> rows, bool collective,
                        const std::function<void(std::span<const int>, std::size_t)>& transfer)
{
    std::vector<std::size_t> edge{0};
    while (edge.back() < rows.size())
        edge.push_back(edge.back() + row_set_prefix(rows.subspan(edge.back()), h5_row_set_runs));
    int pieces = static_cast<int>(edge.size()) - 1;
    if (collective)
        MPI_Allreduce(MPI_IN_PLACE, &pieces, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    std::exception_ptr first_fault;
    for (int k = 0; k < pieces; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        const bool mine = kk + 1 < edge.size() && !first_fault;
        const std::size_t b = mine ? edge[kk] : rows.size(), e = mine ? edge[kk + 1] : rows.size();
        if (!mine && !collective)
            break;
        try {
            transfer(rows.subspan(b, e - b), b);
        } catch (...) {
            if (!first_fault)
                first_fault = std::current_exception();
        }
    }
    if (first_fault)
        std::rethrow_exception(first_fault);
}

bool open_local_rows(H5ProblemInput& in, const Problem& pb, const H5Access& acc, bool digest,
                     const RunOptions& opt, int my_rank, int processes, LocalRows& l)
{
    std::string fault;
    const YScan scan = scan_y(in, pb, digest, my_rank, processes, fault);
    if (any_rank_failed(fault, my_rank))
        return false;
    if (my_rank == root_process)
        warn_negative_magnitudes(input_path(opt), static_cast<std::uint64_t>(scan.negatives),
                                 y_count(pb, Layout::calibration));
    l.in = &in;
    l.acc = acc;
    l.far_rows = scan.far_rows;
    l.y_digest = scan.digest;
    start_stream(pb.n, agreed_seed(my_rank), l.start);
    return true;
}

void take_block(LocalRows& l, const Problem& pb, std::span<const int> rows)
{
    assert(l.row.empty() || rows.empty() || rows.front() > l.row.back());
    const std::size_t n = static_cast<std::size_t>(pb.n), p = static_cast<std::size_t>(pb.p);
    const std::size_t had = l.row.size();
    l.block = true;
    l.y.resize((had + rows.size()) * p);
    for_each_row_piece(rows, true, [&](std::span<const int> piece, std::size_t first) {
        read_h5_y_row_set(*l.in, piece, l.acc.dxpl, std::span<double>(l.y).subspan((had + first) * p));
    });
    l.row.insert(l.row.end(), rows.begin(), rows.end());
    l.x.resize(l.row.size() * n);
    for (std::size_t k = had; k < l.row.size(); ++k)
        draw_start_row(l.start, static_cast<std::uint64_t>(l.row[k]),
                       std::span<std::complex<double>>(l.x).subspan(k * n, n));
}

void take_row(LocalRows& l, const Problem& pb, int row, std::span<const std::complex<double>> start)
{
    assert(l.row.empty() || row > l.row.back());
    const std::size_t n = static_cast<std::size_t>(pb.n), p = static_cast<std::size_t>(pb.p);
    l.block = false;
    l.y.resize(p);
    // Independent: the other ranks are solving, not reading.
    read_h5_y_rows(*l.in, static_cast<std::uint64_t>(row), 1, h5_default, l.y);
    l.row.push_back(row);
    l.x.resize(l.row.size() * n);
    const std::span<std::complex<double>> x =
        std::span<std::complex<double>>(l.x).subspan((l.row.size() - 1) * n, n);
    if (start.empty())
        draw_start_row(l.start, static_cast<std::uint64_t>(row), x);
    else
        std::copy(start.begin(), start.end(), x.begin());
}

std::size_t local_slot(const LocalRows& l, int row)
{
    const auto it = std::lower_bound(l.row.begin(), l.row.end(), row);
    assert(it != l.row.end() && *it == row);
    return static_cast<std::size_t>(it - l.row.begin());
}

std::ptrdiff_t local_y_offset(const LocalRows& l, int p, std::size_t slot)
{
    return l.block ? static_cast<std::ptrdiff_t>(slot) * p : 0;
}

}  // namespace velmora
