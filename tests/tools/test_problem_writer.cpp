// The problem-file writer against the project's own reader.

#include "problem_writer.hpp"
#include "result_file.hpp"
#include "same_problem.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora {

namespace {

// Doubles whose decimal forms are awkward: non-terminating, at the ends of the
// range, subnormal, signed zero.
const double awkward[] = {0.1,
                          1.0 / 3,
                          -2.0 / 3,
                          1e-300,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::max(),
                          -0.0,
                          0.97,
                          9007199254740993.0,
                          6.02214076e23,
                          std::nextafter(1.0, 2.0)};

Problem small_problem(Layout layout)
{
    Problem pb;
    const bool calib = layout == Layout::calibration;
    pb.n = 3;
    pb.m = calib ? 2 : 4;
    pb.p = calib ? 4 : 0;
    // Column 1 is empty; column 2 sees every row.
    pb.jc = {0, 2, 2, 6};
    pb.ir = {0, 3, 0, 1, 2, 3};
    pb.nnz = 6;
    pb.s = {std::nextafter(1e-6, 1.0), {1.0 / 3, -0.1, 0.03125}, 3000, 1e-8, 1, 0.97, 1e-10};
    pb.y.resize(y_count(pb, layout));
    for (std::size_t k = 0; k < pb.y.size(); ++k)
        pb.y[k] = awkward[k % std::size(awkward)];
    return pb;
}

// Written and read back: the same problem, and nothing left over. The awkward
// magnitudes include a negative one, which only earns its own warning.
void expect_read_back(const Problem& want, const Problem& got)
{
    expect_same_problem(want, got);
    EXPECT_EQ(got.warning.find("left over"), std::string::npos) << got.warning;
}

}  // namespace

TEST(ToolsProblemWriter, EveryValueReadsBackBitForBit)
{
    for (const Layout layout : {Layout::recovery, Layout::calibration}) {
        SCOPED_TRACE(layout == Layout::recovery ? "recovery" : "calibration");
        TempDir dir;
        const Problem pb = small_problem(layout);
        write_problem_file(dir / "input0.txt", layout, pb);
        Problem back;
        read_problem(dir / "input0.txt", layout, true, 0, back);
        expect_read_back(pb, back);
    }
}

TEST(ToolsProblemWriter, LinesFollowTheFieldsAndAnEmptyColumnLeavesAnEmptyLine)
{
    TempDir dir;
    Problem pb = small_problem(Layout::calibration);
    pb.y.assign(8, 0.5);
    write_problem_file(dir / "input0.txt", Layout::calibration, pb);
    EXPECT_EQ(read_text(dir / "input0.txt"),
              "2 3 4 6\n"
              "1.0000000000000002e-06 0.3333333333333333 -0.1 0.03125 3000 1e-08 1 0.97 1e-10\n"
              "0 2 2 6\n"
              "0 3\n"
              "\n"
              "0 1 2 3\n"
              "0.5 0.5 0.5 0.5\n"
              "0.5 0.5 0.5 0.5\n");
}

TEST(ToolsProblemWriter, LongArraysCrossTheBufferIntact)
{
    // Far more than one 64 KiB chunk, so values straddle every flush.
    Problem pb;
    pb.n = 40000;
    pb.m = 7;
    pb.jc.resize(static_cast<std::size_t>(pb.n) + 1);
    for (int i = 0; i < pb.n; ++i) {
        pb.ir.push_back(i % pb.m);
        pb.jc[static_cast<std::size_t>(i) + 1] = i + 1;
    }
    pb.nnz = pb.n;
    pb.y = {1.0 / 7, 2.0 / 7, 3.0 / 7, 4.0 / 7, 5.0 / 7, 6.0 / 7, 1.0};
    TempDir dir;
    write_problem_file(dir / "input0.txt", Layout::recovery, pb);
    Problem back;
    read_problem(dir / "input0.txt", Layout::recovery, true, 0, back);
    expect_read_back(pb, back);
}

TEST(ToolsProblemWriter, UnwritablePathThrowsAndLeavesNothing)
{
    TempDir dir;
    const Problem pb = small_problem(Layout::recovery);
    EXPECT_THROW(write_problem_file(dir / "missing/input0.txt", Layout::recovery, pb), output_error);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

}  // namespace velmora
