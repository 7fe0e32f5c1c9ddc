#include "calibration_job.hpp"

#include <cassert>
#include <climits>
#include <cmath>

namespace velmora {

RowPartition partition_rows(int m, int processes)
{
    assert(m >= 0 && processes >= 1);
    RowPartition part;
    // Ranks beyond the m-th would get empty blocks; they take no part at all.
    part.num_procs = processes > m ? m : processes;
    if (part.num_procs == 0)
        return part;

    const int np = part.num_procs;
    const double avg = static_cast<double>(m) / np;
    part.avg_rows_per_process = avg;
    // std::round rounds halves away from zero; the values are whole, so the
    // conversions to int are exact.
    const int own = static_cast<int>(std::round(avg));
    // One spare row beyond the master's block, except at m = INT_MAX on one
    // process, where that block is every row and the spare would overflow.
    part.max_rows_per_process = own < INT_MAX ? own + 1 : own;
    part.start_row.assign(static_cast<std::size_t>(np), 0);
    part.num_rows.assign(static_cast<std::size_t>(np), 0);
    part.num_rows[0] = own;

    int end_row = own - 1;
    for (int k = 1; k < np; ++k) {
        part.start_row[k] = end_row + 1;
        end_row = static_cast<int>(std::round((k + 1) * avg)) - 1;
        if (k == np - 1) {
            // (k + 1) avg may fall just short of m in floating point; the last
            // block takes whatever is left, and the buffer must hold it.
            end_row = m - 1;
            part.max_rows_per_process = static_cast<int>(
                max(part.max_rows_per_process, end_row - part.start_row[k] + 1));
        }
        part.num_rows[k] = end_row - part.start_row[k] + 1;
    }
    return part;
}

}  // namespace velmora
