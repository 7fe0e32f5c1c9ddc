// Velmora_Calibration on HDF5 files as real MPI jobs: for the same problem and
// --seed, output<id>.h5 holds exactly the doubles whose rounding the text run
// prints, whatever the process count (fewer, as many as and more ranks than
// rows), the schedule or a checkpoint; bad HDF5 input is refused by the whole
// job with one line, exit status 2 and no result.

#include "checkpoint_file.hpp"
#include "command_line.hpp"
#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "problem_file.hpp"
#include "result_file.hpp"
#include "test_problem.hpp"
#include "result_text.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <bit>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string calibration_bin = VELMORA_CALIBRATION_BIN;
const std::string simulate_bin = VELMORA_SIMULATE_BIN;
const std::string python3 = VELMORA_PYTHON3;
const std::string id = "4";

// Each job takes a second or two; a hang is a failure, not a wait.
constexpr double run_timeout_s = 90;

// Rows of the problem: 3 processes give unequal blocks, 9 leave ranks without rows.
constexpr int rows = 7;

// input<id>.txt from the simulator and the same problem as input<id>.h5.
void write_problem(const TempDir& dir, int m = rows)
{
    const RunResult r = run_program({simulate_bin, id, "--layout", "calibration", "-m",
                                     std::to_string(m), "-n", "16", "--t-max", "300",
                                     "--seed", "3"},
                                    dir.path.string(), run_timeout_s);
    ASSERT_EQ(r.status, 0) << r.err;
    Problem pb;
    read_problem(dir / problem_file_name(id), Layout::calibration, true, 0.0, pb);
    write_h5_problem_file(dir / problem_file_name(id, FileFormat::h5), Layout::calibration, pb);
}

RunResult calibrate(const TempDir& dir, int np, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = mpirun_prefix(np);
    argv.insert(argv.end(), {calibration_bin, id, "--seed", "9", "--report"});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string(), run_timeout_s);
}

}  // namespace

TEST(H5Calibration, ResultHoldsTheValuesTheTextRunPrints)
{
    TempDir dir;
    write_problem(dir);
    struct Case {
        int np;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {1, {}},
        {2, {}},
        {3, {}},
        {9, {}},
        {1, {"--schedule", "dynamic"}},
        {3, {"--schedule", "dynamic"}},
        {9, {"--schedule", "dynamic"}},
        {3, {"--checkpoint"}},
        {2, {"--schedule", "dynamic", "--checkpoint"}},
    };
    std::vector<std::complex<double>> first;
    for (const Case& c : cases) {
        SCOPED_TRACE("np " + std::to_string(c.np) + (c.args.empty() ? "" : " " + c.args[0]) +
                     (c.args.size() > 1 ? " " + c.args.back() : ""));
        const RunResult rt = calibrate(dir, c.np, c.args);
        ASSERT_EQ(rt.status, 0) << rt.err;
        const std::string text_report = read_text(dir / report_file_name(id));
        std::vector<std::string> h5_args = c.args;
        h5_args.insert(h5_args.end(), {"--format", "h5"});
        const RunResult rh = calibrate(dir, c.np, h5_args);
        ASSERT_EQ(rh.status, 0) << rh.err;
        EXPECT_EQ(rt.out, rh.out);
        // The same warnings, naming the file that was read.
        std::string err = rt.err;
        for (std::size_t at; (at = err.find(problem_file_name(id))) != std::string::npos;)
            err.replace(at, problem_file_name(id).size(), problem_file_name(id, FileFormat::h5));
        EXPECT_EQ(rh.err, err);
        EXPECT_EQ(read_text(dir / report_file_name(id)), text_report);
        EXPECT_FALSE(fs::exists(dir / checkpoint_file_name(id)));

        ResultShape shape;
        std::vector<std::complex<double>> x;
        read_h5_result_file(dir / result_file_name(id, FileFormat::h5), shape, x);
        EXPECT_TRUE(shape.matrix);
        EXPECT_EQ(shape.rows, static_cast<std::uint64_t>(rows));
        EXPECT_EQ(shape.n, 16u);
        const std::vector<std::string> lines = text_entries(read_text(dir / result_file_name(id)));
        ASSERT_EQ(lines.size(), x.size());
        for (std::size_t j = 0; j < x.size(); ++j)
            ASSERT_EQ(entry_text(x[j]), lines[j]) << "entry " << j;
        // Rows do not depend on who solved them: every run holds the same doubles.
        if (first.empty())
            first = x;
        EXPECT_TRUE(same_bits(x, first));
        fs::remove(dir / result_file_name(id));
        fs::remove(dir / result_file_name(id, FileFormat::h5));
    }
}

TEST(H5Calibration, NoRowsGiveAnEmptyMatrix)
{
    TempDir dir;
    write_problem(dir, 0);
    for (const int np : {1, 3}) {
        SCOPED_TRACE(np);
        const RunResult r = calibrate(dir, np, {"--format", "h5"});
        ASSERT_EQ(r.status, 0) << r.err;
        ResultShape shape;
        std::vector<std::complex<double>> x;
        read_h5_result_file(dir / result_file_name(id, FileFormat::h5), shape, x);
        EXPECT_TRUE(shape.matrix);
        EXPECT_EQ(shape.rows, 0u);
        EXPECT_EQ(shape.n, 16u);
        EXPECT_TRUE(x.empty());
        fs::remove(dir / result_file_name(id, FileFormat::h5));
    }
}

TEST(H5Calibration, BadH5InputIsRefusedByTheWholeJob)
{
    TempDir dir;
    write_problem(dir);
    const std::string good = dir / problem_file_name(id, FileFormat::h5);
    const std::string bad = dir / problem_file_name("5", FileFormat::h5);
    struct Case {
        const char* what;
        const char* edit;  // Python on src (the good file) and f (the bad one)
        const char* says;
    };
    const Case cases[] = {
        {"y transposed, as MATLAB's h5write stores it",
         "f['jc'] = src['jc'][()]; f['ir'] = src['ir'][()]; f['y'] = src['y'][()].T",
         "input5.h5: dataset y: shape (64, 7) is (p, m), the transpose"},
        {"ir missing", "f['jc'] = src['jc'][()]; f['y'] = src['y'][()]", "input5.h5: dataset ir: missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = std::string("import h5py\nsrc = h5py.File('") + good +
                                   "', 'r')\nwith h5py.File('" + bad +
                                   "', 'w') as f:\n    for k, v in src.attrs.items(): f.attrs[k] = v\n    " +
                                   c.edit + "\n";
        const RunResult w = run_program({python3, "-c", script}, dir.path.string());
        ASSERT_EQ(w.status, 0) << w.err;
        write_text(dir / "output5.h5", "older result\n");
        for (const int np : {1, 3}) {
            std::vector<std::string> argv = mpirun_prefix(np);
            argv.insert(argv.end(), {calibration_bin, "5", "--format", "h5"});
            const RunResult r = run_program(argv, dir.path.string(), run_timeout_s);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            // One line for the whole job, whatever the launcher adds.
            std::size_t lines = 0;
            for (std::size_t at = 0; (at = r.err.find("input5.h5:", at)) != std::string::npos; ++at)
                ++lines;
            EXPECT_EQ(lines, 1u) << r.err;
            EXPECT_EQ(read_text(dir / "output5.h5"), "older result\n");
            EXPECT_FALSE(fs::exists(dir / "report5.txt"));
        }
    }
}
