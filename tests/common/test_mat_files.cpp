// MATLAB v7.3 files: problems and results written by h5py exactly as MATLAB's
// save(..., '-v7.3') writes them (mat_cases.py) read or refused with one line
// naming the variable; our writers' files read back exactly and look to h5py
// as MATLAB's own (user block and header, class attributes, reversed shapes,
// complex as {real, imag}).

#include "h5_file.hpp"
#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "mat_problem_file.hpp"
#include "test_problem.hpp"
#include "test_support.hpp"

#include <bit>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;
const double qnan = std::numeric_limits<double>::quiet_NaN();

// Fills dir with the case files by running the Python script VELMORA_MAT_CASES with dir as its
// argument. ASSERT_EQ returns from the function it stands in, so this helper has to return void;
// the script's error output goes into the failure message.
void write_cases(const TempDir& dir)
{
    const RunResult r = run_program({VELMORA_PYTHON3, VELMORA_MAT_CASES, dir.path.string()},
                                    dir.path.string());
    ASSERT_EQ(r.status, 0) << r.err;
}

// Reads a MAT-file into a fresh Problem. An input_error passes through to the caller, which is
// what the refusal test catches.
Problem read(const std::string& path, Layout layout)
{
    Problem pb;
    read_mat_problem(path, layout, [](const Problem&) { return 0.0; }, pb);
    return pb;
}

// Runs Python (with h5py as h5py and numpy as np) on path; its output.
std::string h5py_says(const TempDir& dir, const std::string& path, const std::string& code)
{
    // The code runs after f is open read-only and prints what the test compares. path lands inside
    // a single-quoted Python string, so it must hold no quote or backslash.
    const RunResult r = run_program(
        {VELMORA_PYTHON3, "-c", "import h5py, numpy as np\nf = h5py.File('" + path + "', 'r')\n" + code},
        dir.path.string());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

}  // namespace

TEST(MatProblemFile, FilesMatlabWrites)
{
    TempDir dir;
    write_cases(dir);
    // The pattern shared by the accepted cases, F being 3 x 2: column k owns ir[jc[k]] up to
    // ir[jc[k+1] - 1], so column 0 has rows 0 and 1, column 1 has rows 1 and 2, and jc[2] = 4 is
    // nnz. Rows count from 0.
    const std::vector<int> jc{0, 2, 4}, ir{0, 1, 1, 2};
    struct Case {
        const char* file;
        Layout layout;
        std::vector<double> y;
        const char* note;  // the defaults line, or ""
    };
    const Case cases[] = {
        {"ok_logical.mat", Layout::recovery, {0.1, 1.5, 2.25}, ""},
        {"ok_double_f_row_y.mat", Layout::recovery, {0.1, 1.5, 2.25}, ""},
        // Y as MATLAB holds it, rows x p, comes out row after row.
        {"ok_calibration.mat", Layout::calibration, {0.1, 1.5, 2.25, 3.0, 0.5, 1e-300}, ""},
        {"ok_int32_t_max.mat", Layout::recovery, {0.1, 1.5, 2.25}, ""},
        {"ok_defaults.mat", Layout::recovery, {0.1, 1.5, 2.25},
         "t_max, eps, disp, damp, vnf not given: using t_max = 3000, eps = 1e-08, disp = 0, "
         "damp = 0.97, vnf = 1e-10 (the simulator's defaults)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Problem pb;
        ASSERT_NO_THROW(pb = read(dir / c.file, c.layout));
        EXPECT_EQ(pb.jc, jc);
        EXPECT_EQ(pb.ir, ir);
        EXPECT_EQ(pb.y, c.y);
        EXPECT_EQ(pb.n, 2);
        EXPECT_EQ(pb.nnz, 4);
        // The layouts use F's three rows differently. In a calibration they are p, and m counts
        // the rows of Y: 6 magnitudes / 3 = 2. In a recovery they are m itself.
        if (c.layout == Layout::calibration) {
            EXPECT_EQ(pb.m, 2);
            EXPECT_EQ(pb.p, 3);
        } else {
            EXPECT_EQ(pb.m, 3);
        }
        EXPECT_EQ(pb.s.delta, 1e-6);
        EXPECT_EQ(pb.s.p_prms[2], 0.25);
        // An empty note means the file gives its own settings, with t_max = 100; otherwise t_max
        // comes from the defaults. damp is 0.97 in both situations, so its check needs no such
        // choice.
        const bool defaults = *c.note != '\0';
        EXPECT_EQ(pb.s.t_max, defaults ? 3000 : 100);
        EXPECT_EQ(pb.s.damp, 0.97);
        EXPECT_EQ(pb.warning, defaults ? dir / c.file + ": " + c.note : "");
    }
    EXPECT_EQ(read_mat_layout(dir / "ok_calibration.mat"), Layout::calibration);
    EXPECT_EQ(read_mat_layout(dir / "ok_logical.mat"), Layout::recovery);
    EXPECT_TRUE(is_mat_file(dir / "ok_logical.mat"));
    EXPECT_FALSE(is_mat_file(dir / "bad_v5.mat"));
}

TEST(MatProblemFile, RefusedWithOneLineNamingTheVariable)
{
    TempDir dir;
    write_cases(dir);
    struct Case {
        const char* file;
        Layout layout;
        const char* message;
    };
    // Indices in the messages follow two conventions: F(2, 2) counts from 1 as MATLAB does, while
    // ir[3] and its row 3 count from 0, so with three rows the range is 0 .. 2. ok_logical.mat is
    // a sound file, refused because it is asked for in the other layout.
    const Case cases[] = {
        {"bad_t_max_fraction.mat", Layout::recovery,
         "variable t_max: must be an integer that fits in an int, found 2.5"},
        {"bad_f_value.mat", Layout::recovery,
         "variable F: F(2, 2) = 2: the pattern must hold zeros and ones only"},
        {"bad_y_orientation.mat", Layout::calibration,
         "variable Y: size 3 x 2 is p x rows; Y must be rows x p (p = 3, the rows of F)"},
        {"bad_full_f.mat", Layout::recovery, "variable F: must be a sparse matrix, found a full one"},
        {"bad_missing_rho.mat", Layout::recovery, "variable rho: missing"},
        {"bad_y_length.mat", Layout::recovery,
         "variable y: size 1 x 2, expected m x 1 or 1 x m with m = 3, the rows of F"},
        {"bad_ir_range.mat", Layout::recovery, "variable F: ir[3]: row 3 outside 0 .. 2"},
        {"bad_calibration_as_recovery.mat", Layout::recovery,
         "variable y: missing; the file holds Y, a calibration's magnitudes"},
        {"ok_logical.mat", Layout::calibration,
         "variable Y: missing; the file holds y, a recovery's magnitudes: this program reads the "
         "calibration layout"},
        {"bad_v5.mat", Layout::recovery, "a MAT-file of an older version (MATLAB 5.0 MAT-file), "
                                         "not HDF5: save it with save(..., '-v7.3')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            read(dir / c.file, c.layout);
            ADD_FAILURE() << "read without complaint";
        } catch (const input_error& e) {
            const std::string what = e.what();
            // A prefix test: the message must begin with the path. The next check searches
            // anywhere, which leaves room for words around the expected text.
            EXPECT_EQ(what.rfind(dir / c.file + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// Read as a plain HDF5 problem (--format h5), a MAT-file says what it is.
TEST(MatProblemFile, ReadAsHdf5ItSaysItIsMatlabs)
{
    TempDir dir;
    write_cases(dir);
    Problem pb;
    try {
        // A v7.3 file is HDF5, so the refusal is about the missing layout attribute and not about
        // the file format.
        read_h5_problem(dir / "ok_logical.mat", Layout::recovery, [](const Problem&) { return 0.0; },
                        pb);
        ADD_FAILURE() << "read without complaint";
    } catch (const input_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  dir / "ok_logical.mat" + ": attribute layout: missing; the file is a MATLAB "
                                            "v7.3 MAT-file: read it with --format mat");
    }
}

TEST(MatProblemFile, OurFilesReadBackExactlyAndLookAsMatlabWritesThem)
{
    TempDir dir;
    Problem pb;
    pb.m = 4;
    pb.n = 3;
    pb.p = 2;
    pb.nnz = 4;
    // In order: delta, {rho, xm, xv}, t_max, eps, disp, damp, vnf. The negative t_max and the tiny
    // eps must come back as given, not replaced by defaults.
    pb.s = {1e-6, {0.5, -0.125, 0.25}, -7, 1e-300, 3, 0.97, 1e-10};
    // Column 1 is empty (jc[1] = jc[2] = 1), and column 2 lists rows 0, 1, 1: the repeated row has
    // to survive both writing and reading.
    pb.jc = {0, 1, 1, 4};
    pb.ir = {1, 0, 1, 1};
    // Row after row, 4 x 2, with values a careless conversion would change: negative zero, NaN,
    // the smallest subnormal double and one close to overflow.
    pb.y = {0.1, -0.0, qnan, 2.5, 4.9e-324, 1e308, 7.0, 1.0 / 3};
    const std::string path = dir / "input1.mat";
    write_mat_problem_file(path, Layout::calibration, pb);
    const Problem back = read(path, Layout::calibration);
    EXPECT_EQ(back.m, pb.m);
    EXPECT_EQ(back.p, pb.p);
    EXPECT_EQ(back.jc, pb.jc);
    EXPECT_EQ(back.ir, pb.ir);
    ASSERT_EQ(back.y.size(), pb.y.size());
    // Bit patterns, because == fails for the NaN and takes 0.0 for -0.0.
    for (std::size_t k = 0; k < pb.y.size(); ++k)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back.y[k]), std::bit_cast<std::uint64_t>(pb.y[k]));
    EXPECT_EQ(back.s.t_max, -7);
    EXPECT_EQ(back.s.eps, 1e-300);
    EXPECT_EQ(back.warning, "");
    EXPECT_TRUE(is_mat_file(path));
    // As MATLAB holds them: F 2 x 3 sparse logical, Y 4 x 2 (stored (2, 4)), doubles.
    EXPECT_EQ(h5py_says(dir, path,
                        "print(f.userblock_size, open(f.filename, 'rb').read(19).decode())\n"
                        "F = f['F']\n"
                        "print(F.attrs['MATLAB_class'].decode(), F.attrs['MATLAB_sparse'], "
                        "F['jc'][()].tolist(), F['ir'][()].tolist(), F['data'].dtype)\n"
                        "print(f['Y'].shape, f['Y'][1, 0], f['Y'].attrs['MATLAB_class'].decode())\n"
                        "print(f['t_max'].shape, f['t_max'].dtype, f['t_max'][0, 0])\n"),
              "512 MATLAB 7.3 MAT-file\n"
              "logical 2 [0, 1, 1, 4] [1, 0, 1, 1] uint8\n"
              "(2, 4) -0.0 double\n"
              "(1, 1) float64 -7.0\n");
}

TEST(MatResultFile, FilesMatlabWritesAndOursAsMatlabReadsThem)
{
    TempDir dir;
    write_cases(dir);
    ResultShape shape;
    std::vector<cplx> x;
    read_h5_result_file(dir / "result_vector.mat", shape, x);
    EXPECT_FALSE(shape.matrix);
    EXPECT_TRUE(shape.matlab);
    // Compared by bits: == would accept +0 for the -0.0 imaginary part.
    EXPECT_TRUE(same_bits(x, std::vector<cplx>{{0.5, -0.25}, {-1.0, 2.0}, {1e-310, -0.0}}));
    read_h5_result_file(dir / "result_matrix.mat", shape, x);
    EXPECT_TRUE(shape.matrix);
    EXPECT_EQ(shape.rows, 2u);
    EXPECT_EQ(shape.n, 3u);
    EXPECT_EQ(x, (std::vector<cplx>{{0.5, -0.25}, {-1, 2}, {3, 0}, {0, 0}, {0, 1}, {-2, 0.5}}));

    // Ours: X (2 x 3) is stored (3, 2) as {real, imag}; a NaN real part is 0 + 0i.
    const std::vector<cplx> h{{0.5, -0.25}, {qnan, 1}, {3, 0}, {0, 0}, {0, 1}, {-2, 0.5}};
    const std::string path = dir / "output1.mat";
    write_h5_result_file(path, ResultShape{true, 2, 3, true}, h);
    read_h5_result_file(path, shape, x);
    EXPECT_TRUE(shape.matrix && shape.matlab);
    EXPECT_EQ(x, (std::vector<cplx>{{0.5, -0.25}, {0, 0}, {3, 0}, {0, 0}, {0, 1}, {-2, 0.5}}));
    // In the stored (3, 2) array, [2, 1] is row 1, column 2, so h[1 * 3 + 2] with real part -2,
    // and [1, 1] is h[1 * 3 + 1] with imaginary part 1. Bytes 124 to 127 close the 128-byte MAT
    // header, which sits in the 512-byte user block.
    EXPECT_EQ(h5py_says(dir, path,
                        "X = f['X']\n"
                        "print(f.userblock_size, open(f.filename, 'rb').read(128)[124:].hex())\n"
                        "print(X.shape, X.dtype.names, X.attrs['MATLAB_class'].decode())\n"
                        "print(X['real'][2, 1], X['imag'][1, 1])\n"),
              "512 0002494d\n(3, 2) ('real', 'imag') double\n-2.0 1.0\n");
    // Written over the matrix file at the same path. A vector goes under the name x as a 3 x 1
    // column, hence (1, 3) once reversed.
    write_h5_result_file(path, ResultShape{false, 1, 3, true}, std::span<const cplx>(h).first(3));
    EXPECT_EQ(h5py_says(dir, path, "print(f['x'].shape)\n"), "(1, 3)\n");
    // An empty matrix as MATLAB stores one: its dimensions, marked empty.
    write_h5_result_file(path, ResultShape{true, 0, 3, true}, {});
    read_h5_result_file(path, shape, x);
    EXPECT_TRUE(shape.matrix);
    EXPECT_EQ(shape.rows, 0u);
    EXPECT_EQ(shape.n, 3u);
    EXPECT_TRUE(x.empty());
    // The dataset's contents are the size itself in MATLAB's order, rows first, unlike the
    // reversed shape of a non-empty matrix.
    EXPECT_EQ(h5py_says(dir, path, "print(f['X'][()].tolist(), f['X'].attrs['MATLAB_empty'])\n"),
              "[0, 3] 1\n");
}

}  // namespace velmora
