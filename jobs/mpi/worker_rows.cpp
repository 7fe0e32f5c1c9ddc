/*
 * Puts the rows assigned to a worker into its RowSource and returns where they are solved, either
 * from received data or by reading them on this rank.
 */
#include "worker_rows.hpp"

#include "calibration_job.hpp"
#include "master_rows.hpp"

namespace velmora {

void size_received_block(RowSource& wr, int rows)
{
    wr.x.resize(entries(rows, wr.pb->n));
    wr.y.resize(entries(rows, wr.pb->p));
}

RowSlot take_assigned_row(RowSource& wr, int row, std::span<const std::complex<double>> start,
                          std::span<const double> y)
{
    if (text_source(wr)) {
        // Each assign replaces the old contents, so the source holds this one row only.
        wr.row.assign(1, row);
        wr.x.assign(start.begin(), start.end());
        wr.y.assign(y.begin(), y.end());
    } else
        take_local_row(*wr.local, *wr.pb, row, start);
    return slot_of(wr, row);
}

RowSlot take_assigned_block(RowSource& wr, std::span<const int> rows)
{
    if (text_source(wr))
        wr.row.assign(rows.begin(), rows.end());
    else
        take_local_block(*wr.local, *wr.pb, rows);
    return slots_of(wr, rows);
}

}  // namespace velmora
