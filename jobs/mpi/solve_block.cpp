/*
 * Runs rows of the matrix through the row engine and passes each finished row's record to a
 * callback. Everything goes through solve_matrix_rows, which cuts the rows into batches for
 * solve_rows. The other functions differ in where the magnitudes and unknowns lie: one row in
 * place, a batch gathered into temporary arrays, or a block held in one run by a RowSource.
 * Unknowns are solved in place, so the starts are gone once a row is done.
 */
#include "solve_block.hpp"

#include "file_bridge.hpp"
#include "run_rows.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmora {

void solve_matrix_rows(const RowJob& job, std::span<const int> rows, std::span<const double> Y,
                       std::span<std::complex<double>> X,
                       const std::function<void(std::size_t k, const RowRecord& r)>& done,
                       const std::function<void()>& service)
{
    const SweepSink sink = program_sink(job.s.disp, service);
    // p is F.m, the magnitudes per row, and has nothing to do with the problem's m rows.
    const auto n = static_cast<std::size_t>(job.F.n), p = static_cast<std::size_t>(job.F.m);
    std::vector<RowOutcome> out;
    // first is the batch's offset within rows, not a matrix row number. With n = 3 and p = 5, a
    // batch at first = 4 has its unknowns from X[12] and its magnitudes from Y[20].
    for_each_batch(rows, batch_rows(job), [&](std::size_t first, std::size_t count) {
        // Reset for every batch, so no outcome of the batch before is carried over.
        out.assign(count, RowOutcome{});
        RowHooks hooks;
        // The engine counts k within the batch, while done expects a position in rows: k = 1 in a
        // batch at first = 4 is reported as 5.
        hooks.end = [&](std::size_t k, const RowOutcome& o) { done(first + k, row_record(o)); };
        solve_rows(job,
                   RowBatch{rows.subspan(first, count), Y.subspan(p * first, p * count),
                            X.subspan(n * first, n * count)},
                   sink, hooks, out);
    });
}

RowRecord solve_matrix_row(const RowJob& job, int row, std::span<const double> y,
                           std::span<std::complex<double>> x, const std::function<void()>& service)
{
    RowRecord r;
    solve_matrix_rows(job, std::span<const int>(&row, 1), y, x,
                      [&r](std::size_t, const RowRecord& got) { r = got; }, service);
    return r;
}

void solve_taken_rows(const RowJob& job, RowSource& src, std::span<const int> rows,
                      const std::function<void(int row)>& take,
                      const std::function<void(std::size_t k, const RowRecord& r,
                                               std::span<const std::complex<double>> x)>& done,
                      const std::function<void()>& service)
{
    if (rows.size() == 1) {
        if (take)
            take(rows[0]);
        const RowSlot at = slot_of(src, rows[0]);
        done(0, solve_matrix_row(job, rows[0], at.y, at.x, service), at.x);
        return;
    }
    // A batch is gathered: its rows need not lie in one run of src (rows
    // resumed from a checkpoint leave gaps), nor keep their magnitudes.
    std::vector<double> Y;
    std::vector<std::complex<double>> X;
    for (const int row : rows) {
        if (take)
            take(row);
        const RowSlot at = slot_of(src, row);
        Y.insert(Y.end(), at.y.begin(), at.y.end());
        X.insert(X.end(), at.x.begin(), at.x.end());
    }
    // A text worker holds the last row taken only: its rows go on from X.
    const bool keeps = src.local || src.every_row;
    const auto n = static_cast<std::size_t>(job.F.n);
    solve_matrix_rows(job, rows, Y, X, [&](std::size_t k, const RowRecord& r) {
        const std::span<std::complex<double>> x = std::span(X).subspan(k * n, n);
        if (!keeps)
            return done(k, r, x);
        // The solution is in the temporary X, so it is copied back to the row's own place before
        // done runs, and done gets the span in src, which outlives X.
        const std::span<std::complex<double>> to = slot_of(src, rows[k]).x;
        std::copy(x.begin(), x.end(), to.begin());
        done(k, r, to);
    }, service);
}

RowCounts solve_block(const RowJob& job, RowSource& src, std::span<const int> rows,
                      std::span<RowRecord> rec)
{
    const RowSlot at = slots_of(src, rows);
    RowCounts counts;
    solve_matrix_rows(job, rows, at.y, at.x, [&](std::size_t k, const RowRecord& r) {
        rec[k] = r;
        // A row is counted under one status at most; a row that ended otherwise adds to neither
        // count.
        counts.failed += r.status == RowStatus::fail ? 1 : 0;
        counts.misfit += r.status == RowStatus::misfit ? 1 : 0;
    });
    return counts;
}

}  // namespace velmora
