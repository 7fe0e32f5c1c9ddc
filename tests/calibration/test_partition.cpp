/*
 * Checks how partition_rows splits m rows into contiguous blocks over the processes, and how the
 * two-argument max treats its operands. A table pins exact results, including the ends of the int
 * range, and a sweep over small sizes then checks the properties that each split must have,
 * whatever its rounding. Both read block k as start_row[k] and num_rows[k], with k the rank.
 */
#include "calibration_job.hpp"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace velmora {

namespace {

// An expected block: its zero-based first row and its row count, so {3, 2} covers rows 3 and 4.
struct Block {
    int start, rows;
};

}  // namespace

TEST(Partition, WorkedCases)
{
    struct Case {
        const char* what;
        int m, processes;
        // Ranks that get rows, not ranks started: 3 rows on 8 processes give 3.
        int num_procs;
        double avg;
        // In these cases round(avg) + 1, so avg 2.5 gives 4; the exceptions are 0 for m = 0 and
        // INT_MAX where adding one would overflow.
        int max_rows;
        std::vector<Block> blocks;
    };
    // Worked by hand from the rule: the master takes round(avg) rows, worker k
    // ends at round((k + 1) avg) - 1, the last worker at m - 1; halves round up.
    const Case cases[] = {
        {"m = 10 on 4: halves round away from zero", 10, 4, 4, 2.5, 4, {{0, 3}, {3, 2}, {5, 3}, {8, 2}}},
        {"m = 7 on 3", 7, 3, 3, 7.0 / 3, 3, {{0, 2}, {2, 3}, {5, 2}}},
        {"one process takes every row", 5, 1, 1, 5.0, 6, {{0, 5}}},
        {"one process, one row", 1, 1, 1, 1.0, 2, {{0, 1}}},
        {"as many processes as rows", 4, 4, 4, 1.0, 2, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
        {"more processes than rows: the extra ranks get nothing", 3, 8, 3, 1.0, 2, {{0, 1}, {1, 1}, {2, 1}}},
        {"m = 6 on 4: master and a middle worker take the halves", 6, 4, 4, 1.5, 3, {{0, 2}, {2, 1}, {3, 2}, {5, 1}}},
        {"m = 0: nobody gets rows", 0, 3, 0, 0.0, 0, {}},
        {"m = INT_MAX on one process: no spare row, which would overflow", INT_MAX, 1, 1,
         static_cast<double>(INT_MAX), INT_MAX, {{0, INT_MAX}}},
        {"m = INT_MAX on two", INT_MAX, 2, 2, INT_MAX / 2.0, 1073741825,
         {{0, 1073741824}, {1073741824, 1073741823}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RowPartition part = partition_rows(c.m, c.processes);
        EXPECT_EQ(part.num_procs, c.num_procs);
        // Compared exactly, without a tolerance: the table's 7.0 / 3 has to be the very double
        // that partition_rows stores.
        EXPECT_EQ(part.avg_rows_per_process, c.avg);
        EXPECT_EQ(part.max_rows_per_process, c.max_rows);
        // Sizes are asserted, not just expected, because the loop below indexes both vectors by
        // the table's block count.
        ASSERT_EQ(part.start_row.size(), c.blocks.size());
        ASSERT_EQ(part.num_rows.size(), c.blocks.size());
        for (std::size_t k = 0; k < c.blocks.size(); ++k) {
            SCOPED_TRACE("block " + std::to_string(k));
            EXPECT_EQ(part.start_row[k], c.blocks[k].start);
            EXPECT_EQ(part.num_rows[k], c.blocks[k].rows);
        }
    }
}

// Whatever m and the process count, the blocks tile 0 .. m-1 in rank order
// without gaps, none is empty, and every one fits the master's receive buffer.
TEST(Partition, BlocksTileTheRowsAndFitTheBuffer)
{
    for (int m = 0; m <= 80; ++m) {
        for (int processes = 1; processes <= 24; ++processes) {
            SCOPED_TRACE("m = " + std::to_string(m) + " on " + std::to_string(processes));
            const RowPartition part = partition_rows(m, processes);
            ASSERT_EQ(part.num_procs, std::min(m, processes));
            ASSERT_EQ(part.start_row.size(), static_cast<std::size_t>(part.num_procs));
            ASSERT_EQ(part.num_rows.size(), static_cast<std::size_t>(part.num_procs));
            // First row not yet covered. For m = 10 on 4 it goes 0, 3, 5, 8, 10, so a gap or an
            // overlap shows up at the next block's start.
            int next = 0;
            for (int k = 0; k < part.num_procs; ++k) {
                ASSERT_EQ(part.start_row[k], next) << "block " << k;
                ASSERT_GE(part.num_rows[k], 1) << "block " << k;
                ASSERT_LE(part.num_rows[k], part.max_rows_per_process) << "block " << k;
                next += part.num_rows[k];
            }
            ASSERT_EQ(next, m);
            // With m = 0 there is no block 0 to read, and the average would be 0.0 / 0.
            if (m > 0) {
                EXPECT_EQ(part.num_rows[0], std::lround(static_cast<double>(m) / part.num_procs));
            }
        }
    }
}

TEST(Partition, MaxOfTwoDoubles)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(max(3, 4), 4);
    EXPECT_EQ(max(4, 3), 4);
    EXPECT_EQ(max(-1.5, -2.5), -1.5);
    EXPECT_EQ(max(2, 2), 2);
    // Unordered: the second argument wins.
    EXPECT_EQ(max(nan, 1), 1);
    // NaN compares unequal even to itself, so EXPECT_EQ could not confirm this result.
    EXPECT_TRUE(std::isnan(max(1, nan)));
}

}  // namespace velmora
