// The HDF5 problem and result files: our writer read back exactly, and files
// written by h5py (h5_cases.py) in the forms other programs use, read or refused
// with one line naming the attribute or dataset.

#include "h5_file.hpp"
#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "result_file.hpp"
#include "same_problem.hpp"
#include "test_support.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <sys/wait.h>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;
// Both values go into problem data and into results. NaN compares unequal even to itself, so the
// checks on arrays that hold it go through bit patterns instead of ==.
const double qnan = std::numeric_limits<double>::quiet_NaN();
const double pinf = std::numeric_limits<double>::infinity();

// The files of h5_cases.py, written into dir.
void write_cases(const TempDir& dir)
{
    // The script gets the directory as its argument and writes its files there, so each test that
    // calls this works on its own fresh set.
    const RunResult r = run_program({VELMORA_PYTHON3, VELMORA_H5_CASES, dir.path.string()},
                                    dir.path.string());
    // ASSERT_EQ returns from this helper only, which is why the helper must return void. After a
    // failure the calling test still runs on, and its later checks fail for want of files.
    ASSERT_EQ(r.status, 0) << r.err;
}

// Reads a whole problem file in one call. A refusal leaves as an input_error exception, which the
// refusal test catches; nothing is caught here.
Problem read(const std::string& path, Layout layout)
{
    // A new Problem for each call, so no field left from an earlier file can make a later
    // comparison pass.
    Problem pb;
    read_h5_problem(path, layout, [](const Problem&) { return 0.0; }, pb);
    return pb;
}

// Bit patterns, so that NaN, -0 and denormals compare as stored.
std::vector<std::uint64_t> bits(const std::vector<double>& v)
{
    // Equal doubles can differ in bits: -0.0 == 0.0 holds, yet the patterns are 0x8000000000000000
    // and 0. With NaN it is the reverse, since the same bits compare unequal as doubles.
    std::vector<std::uint64_t> b;
    for (const double d : v)
        b.push_back(std::bit_cast<std::uint64_t>(d));
    return b;
}

// A small problem with the awkward cases in it: an empty column, a row index given twice in one
// column, and values of y that a conversion through text or float32 could change.
Problem calibration_problem()
{
    Problem pb;
    pb.m = 4;
    pb.n = 3;
    pb.p = 2;
    pb.nnz = 4;
    // The values go in by position, so this line depends on the order in which the members of s
    // are declared. No two of them are alike, so two fields swapped on the way through the file
    // would show.
    pb.s = {1e-6, {0.5, -0.125, 0.25}, -7, 1e-300, 3, 0.97, 1e-10};
    // Column c owns entries jc[c] up to but not including jc[c + 1], so there are n + 1 = 4 starts
    // and the last equals nnz. Column 0 has one entry, column 1 has none (1 to 1), and column 2
    // has entries 1 to 3.
    pb.jc = {0, 1, 1, 4};
    // Column 2 reads 0, 1, 1: the repeated row 1 must come back as it stands, neither merged nor
    // refused.
    pb.ir = {1, 0, 1, 1};
    // m * p = 8 values, row after row, so row i is y[2i] and y[2i + 1]. Row 1 is the NaN and the
    // infinity, row 2 the smallest denormal and 1e308.
    pb.y = {0.1, -0.0, qnan, pinf, 4.9e-324, 1e308, 2.5, 1.0 / 3};
    return pb;
}

}  // namespace

TEST(H5ProblemFile, OurFilesReadBackExactly)
{
    TempDir dir;
    const Problem pb = calibration_problem();
    write_h5_problem_file(dir / "input0.h5", Layout::calibration, pb);
    // Goes through the file and back, so writer and reader are checked against each other; files
    // from another writer are left to the tests that call write_cases.
    expect_same_problem(read(dir / "input0.h5", Layout::calibration), pb);

    // The recovery layout, and the empty problem (every dataset of length 0 but jc).
    Problem rec;
    rec.m = 3;
    rec.n = 1;
    rec.nnz = 2;
    rec.jc = {0, 2};
    rec.ir = {0, 2};
    // The recovery layout has one value of y per row, so three values for m = 3, and p is left at
    // its default.
    rec.y = {1, 2, 3};
    write_h5_problem_file(dir / "input1.h5", Layout::recovery, rec);
    EXPECT_EQ(read(dir / "input1.h5", Layout::recovery).y, rec.y);
    Problem empty;
    // Even with no columns jc keeps its one start, n + 1 = 1 entry, so it is the one dataset here
    // that is not empty.
    empty.jc = {0};
    write_h5_problem_file(dir / "input2.h5", Layout::recovery, empty);
    EXPECT_EQ(read(dir / "input2.h5", Layout::recovery).jc, empty.jc);
    // Rows of no magnitudes: y of shape (3, 0).
    Problem no_probes;
    no_probes.m = 3;
    no_probes.n = 1;
    // One column without entries: both starts are 0, and ir stays empty to match nnz.
    no_probes.jc = {0, 0};
    write_h5_problem_file(dir / "input3.h5", Layout::calibration, no_probes);
    // y holds no elements here, so the row count cannot be worked out from the amount of data and
    // has to survive by itself.
    EXPECT_EQ(read(dir / "input3.h5", Layout::calibration).m, 3);
    // The writes above made input0 to input3, so a fifth entry in the directory would be something
    // a writer left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 4)
        << "no temporary file is left";
}

TEST(H5ProblemFile, RowsOfYByHyperslab)
{
    TempDir dir;
    const Problem pb = calibration_problem();
    write_h5_problem_file(dir / "input0.h5", Layout::calibration, pb);
    H5ProblemInput in;
    Problem head;
    // Opening fills in the head of the problem only. The pattern and the rows of y are then
    // fetched through the same open input, by separate calls.
    open_h5_problem(dir / "input0.h5", Layout::calibration, h5_default, in, head);
    EXPECT_TRUE(head.jc.empty()) << "the pattern waits for read_h5_pattern";
    read_h5_pattern(in, head);
    EXPECT_EQ(head.ir, pb.ir);
    struct Case {
        std::uint64_t first, count;
    };
    // Ranges are a first row and a count. {4, 0} starts just past the last row and is still valid
    // because it asks for nothing; {2, 0} is the same inside the file.
    for (const Case c : {Case{0, 4}, Case{1, 2}, Case{3, 1}, Case{4, 0}, Case{2, 0}}) {
        SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.count));
        // Two doubles per row, as p = 2. The -1.0 occurs nowhere in the problem's y, so an element
        // the read leaves untouched is seen in the comparison.
        std::vector<double> y(c.count * 2, -1.0);
        read_h5_y_rows(in, c.first, c.count, h5_default, y);
        // For {1, 2} this takes y[2] up to but not including y[6]: NaN, infinity, 4.9e-324 and
        // 1e308.
        const std::vector<double> want(pb.y.begin() + static_cast<long>(2 * c.first),
                                       pb.y.begin() + static_cast<long>(2 * (c.first + c.count)));
        EXPECT_EQ(bits(y), bits(want));
    }
    std::vector<double> y(4);
    // Rows 3 and 4 are asked for and the last row is 3. The buffer has room for the two rows, so
    // it is the range that gets refused.
    EXPECT_THROW(read_h5_y_rows(in, 3, 2, h5_default, y), std::out_of_range);
    // Three rows need 6 doubles and the buffer holds 4. The range itself is valid, so this checks
    // the size of the buffer alone.
    EXPECT_THROW(read_h5_y_rows(in, 0, 3, h5_default, y), std::out_of_range) << "y too short";

    // Scattered rows, as a rank takes them one at a time: runs and single rows.
    for (const std::vector<int>& rows : {std::vector<int>{0, 2, 3}, {1}, {}, {0, 1, 2, 3}, {3}}) {
        SCOPED_TRACE(::testing::PrintToString(rows));
        std::vector<double> got(rows.size() * 2, -1.0), want;
        // The rows land close together in the order of the list, not at their place in the file:
        // {0, 2, 3} fills got with y[0], y[1], then y[4] to y[7].
        read_h5_y_row_set(in, rows, h5_default, got);
        for (const int r : rows)
            want.insert(want.end(), pb.y.begin() + 2 * r, pb.y.begin() + 2 * r + 2);
        EXPECT_EQ(bits(got), bits(want));
    }
    // A row set must be strictly increasing and within 0 .. 3. These break that in turn:
    // descending, repeated, past the end, negative. The buffer y has room for two rows, so its
    // size is not what is refused.
    for (const std::vector<int>& rows : {std::vector<int>{2, 1}, {1, 1}, {4}, {-1, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(rows));
        EXPECT_THROW(read_h5_y_row_set(in, rows, h5_default, y), std::out_of_range);
    }
    EXPECT_THROW(read_h5_y_row_set(in, std::vector<int>{0, 1, 2}, h5_default, y), std::out_of_range)
        << "y too short";
}

TEST(H5ProblemFile, FilesOtherProgramsWrite)
{
    TempDir dir;
    write_cases(dir);
    // The pattern that each file below must give, whatever integer type or byte order it is stored
    // in: column 0 has rows 0 and 1, column 1 has rows 1 and 2.
    const std::vector<int> jc{0, 2, 4}, ir{0, 1, 1, 2};
    const std::vector<double> y_rec{0.1, 1.5, 2.25};
    // Float32 values widen exactly: the doubles are those of the float32 numbers.
    // (1e-300 underflows to 0 in float32.)
    const std::vector<double> y_cal32{double(0.1f), 1.5, 2.25, 3.0, 0.5, 0.0};
    struct Case {
        const char* file;
        Layout layout;
        std::vector<double> y;  // expected y; empty: y_rec
    };
    const Case cases[] = {
        {"ok_plain.h5", Layout::recovery, {}},
        {"ok_calibration.h5", Layout::calibration, {0.1, 1.5, 2.25, 3.0, 0.5, 1e-300}},
        {"ok_float32_y.h5", Layout::calibration, y_cal32},
        {"ok_big_endian_y.h5", Layout::recovery, {}},
        {"ok_int64_pattern.h5", Layout::recovery, {}},
        {"ok_uint_pattern.h5", Layout::recovery, {}},
        {"ok_int16_be_pattern.h5", Layout::recovery, {}},
        {"ok_int32_sizes.h5", Layout::recovery, {}},
        {"ok_float32_settings.h5", Layout::recovery, {}},
        {"ok_integer_real.h5", Layout::recovery, {}},
        {"ok_one_element_attrs.h5", Layout::recovery, {}},
        {"ok_fixed_nullterm.h5", Layout::recovery, {}},
        {"ok_fixed_nullpad.h5", Layout::recovery, {}},
        {"ok_fixed_spacepad.h5", Layout::recovery, {}},
        {"ok_fixed_bytes.h5", Layout::recovery, {}},
        {"ok_virtual_y.h5", Layout::recovery, {}},
        {"ok_virtual_self.h5", Layout::recovery, {}},
        {"ok_external_y.h5", Layout::recovery, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Problem pb;
        // A fatal check, so the first file that is refused ends the test instead of being compared
        // as an empty problem.
        ASSERT_NO_THROW(pb = read(dir / c.file, c.layout));
        EXPECT_EQ(pb.jc, jc);
        EXPECT_EQ(pb.ir, ir);
        // Plain == is enough as no expected value is NaN. In the float32 file the first value must
        // be the double of 0.1f, about 0.100000001490116, and not 0.1.
        EXPECT_EQ(pb.y, c.y.empty() ? y_rec : c.y);
        EXPECT_EQ(pb.n, 2);
        EXPECT_EQ(pb.nnz, 4);
        EXPECT_EQ(pb.s.t_max, 100);
        const bool f32 = std::string(c.file) == "ok_float32_settings.h5";
        // The float32 file needs a value of its own: 0.75 is exact in float32, while 0.97 would
        // come back as a slightly different double.
        EXPECT_EQ(pb.s.damp, f32 ? 0.75 : 0.97);
        const bool ints = std::string(c.file) == "ok_integer_real.h5";
        // The file with integers for its real settings cannot hold 1e-6, so its delta is 1, which
        // must read as exactly 1.0.
        EXPECT_EQ(pb.s.delta, ints ? 1.0 : 1e-6);
        // 0.25 is a power of two and so exact in float32 as well, which lets one expected value
        // serve all the files.
        EXPECT_EQ(pb.s.p_prms[2], 0.25);
    }
}

// A dataset whose storage was never written holds only its fill value: read,
// with a warning line naming it (chunks of compressed or edge-cut datasets
// that were written do not count as missing).
TEST(H5ProblemFile, StorageNeverWrittenIsReadWithAWarning)
{
    TempDir dir;
    write_cases(dir);
    struct Case {
        const char* file;
        Layout layout;
        const char* warning;  // nullptr: none
    } cases[] = {
        {"warn_unwritten_y.h5", Layout::recovery, "dataset y was never written: it holds only its fill value"},
        {"warn_part_written_y.h5", Layout::calibration,
         "dataset y: 1 of its 2 chunks were never written: they hold its fill value"},
        {"ok_plain.h5", Layout::recovery, nullptr},
        {"ok_virtual_y.h5", Layout::recovery, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Problem pb = read(dir / c.file, c.layout);
        if (!c.warning) {
            EXPECT_EQ(pb.warning, "");
            continue;
        }
        // The whole warning is compared, path included, so extra text after it or a second warning
        // would fail.
        EXPECT_EQ(pb.warning, dir / c.file + ": warning: " + c.warning);
        // In both files that warn, the last element lies in storage that was never written, so it
        // must read as the fill value 0.
        EXPECT_EQ(pb.y[pb.y.size() - 1], 0.0);
    }
}

// Each file is expected to fail with an input_error that starts with the path, contains the given
// text and stays on one line. An exception of another type is not caught here and fails the test.
TEST(H5ProblemFile, RefusedWithOneLineNamingTheField)
{
    TempDir dir;
    write_cases(dir);
    struct Case {
        const char* file;
        Layout layout;
        const char* message;
    };
    // The messages are parts of the full text: some stop early and some begin after the field
    // name, so a change of wording in the reader must be matched here.
    const Case cases[] = {
        {"bad_transposed_y.h5", Layout::calibration,
         "dataset y: shape (3, 2) is (p, m), the transpose of (m, p) = (2, 3)"},
        {"bad_y_shape.h5", Layout::recovery, "dataset y: shape (4), expected (m) = (3)"},
        {"bad_y_two_dims.h5", Layout::recovery, "dataset y: shape (1, 3), expected (m) = (3)"},
        {"bad_y_integers.h5", Layout::recovery,
         "dataset y: must hold float64 or float32 values, found a 16-bit unsigned integer"},
        {"bad_y_long_double.h5", Layout::recovery, "dataset y: must hold float64 or float32"},
        {"bad_jc_shape.h5", Layout::recovery, "dataset jc: shape (4), expected (n + 1) = (3)"},
        {"bad_jc_floats.h5", Layout::recovery, "dataset jc: must hold integers, found a 64-bit float"},
        {"bad_jc0.h5", Layout::recovery, "jc[0]: must be 0, found 1"},
        {"bad_jc_decreasing.h5", Layout::recovery, "jc[2]: column starts must not decrease, found 2 after 3"},
        {"bad_jc_end.h5", Layout::recovery, "jc[2]: must equal nnz = 4, found 3"},
        {"bad_ir_range.h5", Layout::recovery, "ir[3]: row 3 outside 0 .. 2"},
        {"bad_ir_negative.h5", Layout::recovery, "ir[1]: row -1 outside 0 .. 2"},
        {"bad_ir_beyond_int.h5", Layout::recovery, "ir[1]: 1099511627776 does not fit in an int"},
        {"bad_ir_uint_beyond_int.h5", Layout::recovery, "ir[1]: 2147483648 does not fit in an int"},
        {"bad_missing_eps.h5", Layout::recovery, "attribute eps: missing"},
        {"bad_missing_p.h5", Layout::calibration, "attribute p: missing"},
        {"bad_missing_layout.h5", Layout::recovery, "attribute layout: missing"},
        {"bad_missing_ir.h5", Layout::recovery, "dataset ir: missing"},
        {"bad_missing_y.h5", Layout::recovery, "dataset y: missing"},
        {"bad_t_max_float.h5", Layout::recovery, "attribute t_max: must be an integer, found a 64-bit float"},
        {"bad_m_negative.h5", Layout::recovery, "attribute m: must not be negative, found -3"},
        {"bad_n_beyond_int.h5", Layout::recovery, "attribute n: 4294967296 does not fit in an int"},
        {"bad_real_beyond_2_53.h5", Layout::recovery, "attribute vnf: the integer 9007199254740993 has no exact double"},
        {"bad_delta_string.h5", Layout::recovery, "attribute delta: must be a real number, found a string"},
        {"bad_m_two_values.h5", Layout::recovery, "attribute m: must hold one value, found shape (2)"},
        {"bad_layout_other.h5", Layout::recovery,
         "attribute layout: \"calibration\", expected \"recovery\": this program reads the recovery layout"},
        {"bad_layout_unknown.h5", Layout::recovery, "attribute layout: \"vector\", expected \"recovery\""},
        {"bad_layout_number.h5", Layout::recovery, "attribute layout: must be a string, found a 64-bit signed integer"},
        {"bad_not_hdf5.h5", Layout::recovery, "cannot open: not an HDF5 file"},
        {"no_such_file.h5", Layout::recovery, "cannot open: No such file or directory"},
        // Storage that is not there reads as the fill value: refused, not read as zeros.
        {"bad_virtual_missing_file.h5", Layout::recovery,
         "dataset y: virtual, its source file gone_source.h5 is missing"},
        {"bad_virtual_missing_dataset.h5", Layout::recovery,
         "dataset y: virtual, its source dataset y_gone in virtual_source.h5"},
        {"bad_virtual_short_source.h5", Layout::recovery,
         "dataset y: virtual, its source dataset y_short in virtual_source.h5 has shape (2), too small"},
        {"bad_virtual_missing_jc.h5", Layout::recovery,
         "dataset jc: virtual, its source file gone_source.h5 is missing"},
        {"bad_external_short.h5", Layout::recovery, "external_short.bin holds 16 bytes from byte 0, the dataset needs 24"},
        {"bad_external_missing.h5", Layout::recovery, "external_missing.bin is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            read(dir / c.file, c.layout);
            ADD_FAILURE() << "read without complaint";
        } catch (const input_error& e) {
            const std::string what = e.what();
            // rfind with position 0 can only match at the start, so this asks that the message
            // begin with the path and a colon.
            EXPECT_EQ(what.rfind(dir / c.file + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// A run is a stretch of consecutive row numbers. The function gives how many leading rows fit in
// max_runs such runs, so a long set can be handled in several bounded pieces.
TEST(H5File, RowSetPrefixHoldsAtMostTheGivenRuns)
{
    struct Case {
        std::vector<int> rows;
        std::size_t max_runs, want;
    };
    // In {0, 2, 4, 6} every row is a run of its own, so a limit of 3 gives 3 rows. {3, 4, 8} has
    // two runs, far below 128, and is taken whole.
    const Case cases[] = {
        {{}, 2, 0},
        {{4}, 1, 1},
        {{0, 1, 2, 3}, 1, 4},          // one run however long
        {{0, 1, 5, 6, 9}, 2, 4},       // stops before the third run
        {{0, 2, 4, 6}, 3, 3},
        {{0, 2, 4, 6}, 4, 4},
        {{3, 4, 8}, 128, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rows) + " at most " + std::to_string(c.max_runs));
        EXPECT_EQ(row_set_prefix(c.rows, c.max_runs), c.want);
    }
}

TEST(H5ResultFile, RowsWrittenInPiecesReadBackExactly)
{
    TempDir dir;
    // Written as three processes would: rows 0-1, none, rows 2-2.
    const std::vector<cplx> x{{0.5, -0.25}, {-0.0, 4.9e-324}, {qnan, 3.0},
                              {1.0 / 3, qnan}, {pinf, -pinf},     {1e308, -1e-308}};
    // A matrix of 3 rows and n = 2, so row i of the result is x[2i] and x[2i + 1].
    const ResultShape shape{true, 3, 2};
    H5ResultOutput out;
    create_h5_result(dir / "out.h5", shape, h5_default, out);
    // The last row is written first: each piece is placed by its first row, so the order of the
    // calls does not matter.
    write_h5_result_rows(out, 2, 1, std::span(x).subspan(4), h5_default);
    // A process without rows still makes its call. First row 3 equals the row count, which is
    // allowed because the count is 0.
    write_h5_result_rows(out, 3, 0, {}, h5_default);
    // Two rows need four values and x holds six. A longer array is accepted, and only its first
    // four values are used.
    write_h5_result_rows(out, 0, 2, x, h5_default);
    // Rows 2 and 3 of a file with three rows. The comparisons after the close also show that this
    // refused write changed nothing.
    EXPECT_THROW(write_h5_result_rows(out, 2, 2, x, h5_default), std::out_of_range);
    close_h5_result(out);
    // The same rows as scattered sets: rows 0 and 2 by one rank, row 1 by another.
    create_h5_result(dir / "set.h5", shape, h5_default, out);
    // The values of rows 0 and 2 side by side, as a row set expects them: packed in the order of
    // the list.
    const std::vector<cplx> x02{x[0], x[1], x[4], x[5]};
    write_h5_result_row_set(out, std::vector<int>{0, 2}, x02, h5_default);
    write_h5_result_row_set(out, {}, {}, h5_default);
    write_h5_result_row_set(out, std::vector<int>{1}, std::span(x).subspan(2), h5_default);
    // The three refusals each break one rule: rows out of order, row 3 past the end, and three
    // values where two rows need four.
    EXPECT_THROW(write_h5_result_row_set(out, std::vector<int>{2, 0}, x02, h5_default), std::out_of_range);
    EXPECT_THROW(write_h5_result_row_set(out, std::vector<int>{3}, x, h5_default), std::out_of_range);
    EXPECT_THROW(write_h5_result_row_set(out, std::vector<int>{0, 1}, std::span(x02).first(3), h5_default),
                 std::out_of_range);
    close_h5_result(out);

    ResultShape got;
    std::vector<cplx> back, set_back;
    read_h5_result_file(dir / "set.h5", got, set_back);
    read_h5_result_file(dir / "out.h5", got, back);
    EXPECT_EQ(set_back.size(), back.size());
    // The size check above does not stop the test, so the loop runs to the shorter length to stay
    // inside both arrays.
    for (std::size_t k = 0; k < std::min(back.size(), set_back.size()); ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[k].real()), std::bit_cast<std::uint64_t>(set_back[k].real()));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[k].imag()), std::bit_cast<std::uint64_t>(set_back[k].imag()));
    }
    EXPECT_TRUE(got.matrix);
    // got was filled by both reads, and the later one was out.h5, so these checks are about that
    // file's shape.
    EXPECT_EQ(got.rows, 3u);
    EXPECT_EQ(got.n, 2u);
    ASSERT_EQ(back.size(), x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        SCOPED_TRACE(k);
        // NaN real part: 0 + 0i, as in the text file; a NaN imaginary part stays.
        const cplx want = std::isnan(x[k].real()) ? cplx{0, 0} : x[k];
        // x[2] = (NaN, 3) must come back as 0 + 0i, losing its 3 as well, while x[3] = (1/3, NaN)
        // must keep its bits.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[k].real()), std::bit_cast<std::uint64_t>(want.real()));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[k].imag()), std::bit_cast<std::uint64_t>(want.imag()));
    }
}

TEST(H5ResultFile, WholeFileThroughARenameAndItsFailures)
{
    TempDir dir;
    const std::vector<cplx> x{{1, 2}, {3, 4}};
    // The first field false marks a single vector rather than a matrix: one row of two values.
    write_h5_result_file(dir / "output0.h5", ResultShape{false, 1, 2}, x);
    ResultShape got;
    std::vector<cplx> back;
    read_h5_result_file(dir / "output0.h5", got, back);
    EXPECT_FALSE(got.matrix);
    EXPECT_EQ(back, x);

    // An array shorter than the shape, and a directory that does not exist:
    // the old file stays and no temporary is left.
    EXPECT_THROW(write_h5_result_file(dir / "output0.h5", ResultShape{true, 2, 2}, x),
                 std::out_of_range);
    // A problem with the place to write to is an output_error, while an array that does not fit
    // its shape is an out_of_range, as above.
    EXPECT_THROW(write_h5_result_file(dir / "missing/output0.h5", ResultShape{false, 1, 2}, x),
                 output_error);
    read_h5_result_file(dir / "output0.h5", got, back);
    EXPECT_EQ(back, x);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(H5ResultFile, FilesH5pyWrites)
{
    TempDir dir;
    write_cases(dir);
    ResultShape shape;
    std::vector<cplx> x;
    read_h5_result_file(dir / "result_complex128.h5", shape, x);
    EXPECT_TRUE(shape.matrix);
    // The four values come back as one flat array, row after row, and the denormal 1e-310 must not
    // be flushed to zero.
    EXPECT_EQ(x, (std::vector<cplx>{{0.5, -0.25}, {-1, 2}, {0, 0}, {1e-310, -0.0}}));
    read_h5_result_file(dir / "result_complex64.h5", shape, x);
    EXPECT_FALSE(shape.matrix);
    // Parts such as 0.5 and -0.25 are exact in single precision, so widening to double gives equal
    // values and == can be used.
    EXPECT_EQ(x, (std::vector<cplx>{{0.5, -0.25}, {-1, 2}}));
    struct Case {
        const char* file;
        const char* message;
    };
    // The two ways x can be unusable get different messages: present but of real type, and not
    // there.
    for (const Case& c : {Case{"result_real.h5", "dataset x: must hold complex numbers"},
                          Case{"result_missing.h5", "dataset x: missing"}}) {
        SCOPED_TRACE(c.file);
        try {
            read_h5_result_file(dir / c.file, shape, x);
            ADD_FAILURE() << "read without complaint";
        } catch (const input_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(H5File, FormatToldByContentsOrName)
{
    TempDir dir;
    // Real HDF5 contents under a name that does not say so: the contents alone must be enough.
    write_h5_result_file(dir / "a.bin", ResultShape{false, 1, 1}, std::vector<cplx>{{1, 1}});
    write_text(dir / "b.txt", "1 2\n");
    write_text(dir / "c.h5", "1 2\n");
    EXPECT_TRUE(is_h5_file(dir / "a.bin"));
    EXPECT_FALSE(is_h5_file(dir / "b.txt"));
    EXPECT_TRUE(is_h5_file(dir / "c.h5")) << "an .h5 name is taken at its word";
    // A file that does not exist and has no .h5 name gives false rather than an exception.
    EXPECT_FALSE(is_h5_file(dir / "none.txt"));
}

}  // namespace velmora
