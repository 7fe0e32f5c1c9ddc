// The pattern's rules, which every reader applies in these words: each case
// lands on or just past a boundary of a rule.

#include "pattern_check.hpp"
#include "problem_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace velmora {

namespace {

struct Case {
    const char* what;
    std::string fault;     // what the rule returned
    const char* expected;  // "" when the value is sound
};

}  // namespace

TEST(PatternCheck, EachRuleAcceptsItsBoundaryAndRefusesJustPastIt)
{
    const Case cases[] = {
        {"jc[0] = 0", jc_fault(0, 0, 7), ""},
        {"jc[0] = 1", jc_fault(0, 1, 0), "jc[0]: must be 0, found 1"},
        {"an empty column", jc_fault(3, 4, 4), ""},
        {"a start one below the last", jc_fault(3, 3, 4),
         "jc[3]: column starts must not decrease, found 3 after 4"},
        {"jc[n] = nnz", jc_end_fault(2, 5, 5), ""},
        {"jc[n] one short", jc_end_fault(2, 4, 5), "jc[2]: must equal nnz = 5, found 4"},
        {"the first row", ir_fault(0, 0, 3), ""},
        {"the last row", ir_fault(1, 2, 3), ""},
        {"one row past the last", ir_fault(4, 3, 3), "ir[4]: row 3 outside 0 .. 2"},
        {"a negative row", ir_fault(2, -1, 3), "ir[2]: row -1 outside 0 .. 2"},
        {"beyond an int", ir_fault(0, std::int64_t{1} << 40, 3),
         "ir[0]: row 1099511627776 outside 0 .. 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.fault, c.expected);
    }
}

// A column that lists a row twice is a pattern the solver sums twice, not a
// fault: the reader keeps both entries as they stand.
TEST(PatternCheck, AColumnListingARowTwiceIsRead)
{
    TempDir dir;
    write_text(dir / "input0.txt", "2 1 3  0.01 0.5 0 1 100 1e-8 0 0 1  0 3  1 0 1  1.0 2.0");
    Problem pb;
    read_problem(dir / "input0.txt", Layout::recovery, true, 0, pb);
    EXPECT_EQ(pb.jc, (std::vector<int>{0, 3}));
    EXPECT_EQ(pb.ir, (std::vector<int>{1, 0, 1}));
}

}  // namespace velmora
