// The progress line's text: counts, durations and the estimate of the time left.

#include "progress.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace velmora {

TEST(Progress, DurationsReadAsHoursMinutesSeconds)
{
    struct Case {
        double s;
        const char* text;
    } cases[] = {
        {0, "0:00:00"},       {59.4, "0:00:59"},     {59.6, "0:01:00"},
        {3599.5, "1:00:00"},  {36 * 3600 + 61, "36:01:01"},
        {-3, "0:00:00"},      {NAN, "0:00:00"},      {INFINITY, "0:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(format_duration(c.s), c.text);
    }
}

TEST(Progress, TimeLeftComesFromThisRunsRowsOnly)
{
    ProgressCounts c;
    c.m = 112;
    c.done = 40;
    c.done_at_start = 30;  // read from a checkpoint: no time of this run went into them
    c.failed = 1;
    c.misfit = 2;
    // 10 rows in 100 s: 72 rows left take 720 s.
    EXPECT_EQ(progress_text(c, 100),
              "rows 40/112 done, 1 failed, 2 misfit; 0:01:40 elapsed, about 0:12:00 left");
    c.done = 30;
    EXPECT_EQ(progress_text(c, 5),
              "rows 30/112 done, 1 failed, 2 misfit; 0:00:05 elapsed, time left unknown");
    c.done = 112;
    EXPECT_EQ(final_progress_text(c, 3725), "done: 112/112 rows, 1 failed, 2 misfit; 1:02:05 elapsed");
}

}  // namespace velmora
