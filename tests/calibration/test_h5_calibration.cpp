// Velmora_Calibration on HDF5 files as real MPI jobs: for the same problem and
// --seed, output<id>.h5 holds exactly the doubles whose rounding the text run
// prints, whatever the process count (fewer, as many as and more ranks than
// rows), the schedule, the progress line or a checkpoint; a checkpoint resumes
// alike in either format; bad HDF5 input is refused by the whole job with one
// line, exit status 2 and no result. MATLAB v7.3 files take the same path.

#include "checkpoint_file.hpp"
#include "command_line.hpp"
#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "mat_problem_file.hpp"
#include "problem_digest.hpp"
#include "problem_file.hpp"
#include "report_file.hpp"
#include "result_file.hpp"
#include "test_problem.hpp"
#include "result_text.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace velmora {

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

// input<id>.txt from the simulator and the same problem as input<id>.h5 and
// input<id>.mat.
void write_problem(const TempDir& dir, int m = rows, int t_max = 300)
{
    const RunResult r = run_program({simulate_bin, id, "--layout", "calibration", "-m",
                                     std::to_string(m), "-n", "16", "--t-max", std::to_string(t_max),
                                     "--seed", "3"},
                                    dir.path.string(), run_timeout_s);
    ASSERT_EQ(r.status, 0) << r.err;
    Problem pb;
    read_problem(dir / problem_file_name(id), Layout::calibration, true, 0.0, pb);
    write_h5_problem_file(dir / problem_file_name(id, FileFormat::h5), Layout::calibration, pb);
    write_mat_problem_file(dir / problem_file_name(id, FileFormat::mat), Layout::calibration, pb);
}

// The two formats the ranks read and write together, by their --format.
const std::pair<const char*, FileFormat> h5_formats[] = {{"h5", FileFormat::h5},
                                                         {"mat", FileFormat::mat}};

RunResult calibrate(const TempDir& dir, int np, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = mpirun_prefix(np);
    argv.insert(argv.end(), {calibration_bin, id, "--seed", "9", "--report"});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string(), run_timeout_s);
}

// stderr without what depends on the clock: the progress lines a slow run
// prints on its way, and the final line's elapsed time.
std::string without_times(const std::string& err)
{
    static const std::regex elapsed("[0-9]+:[0-9]{2}:[0-9]{2} elapsed");
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        if (err.compare(at, 5, "rows ") != 0)
            kept += err.substr(at, end - at);
        at = end;
    }
    return std::regex_replace(kept, elapsed, "elapsed");
}

// output<id>.h5 (or .mat) holds exactly the doubles whose rounding is the text result's lines.
void expect_h5_result_prints_as(const TempDir& dir, const std::vector<std::string>& lines,
                                FileFormat format = FileFormat::h5)
{
    ResultShape shape;
    std::vector<std::complex<double>> x;
    read_h5_result_file(dir / result_file_name(id, format), shape, x);
    ASSERT_EQ(x.size(), lines.size());
    for (std::size_t j = 0; j < x.size(); ++j)
        ASSERT_EQ(entry_text(x[j]), lines[j]) << "entry " << j;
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
        {1, {"--checkpoint"}},
        {3, {"--checkpoint"}},
        {9, {"--checkpoint"}},
        {2, {"--progress"}},
        {2, {"--schedule", "dynamic", "--checkpoint"}},
        {9, {"--schedule", "dynamic", "--progress", "--checkpoint"}},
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
        EXPECT_EQ(without_times(rh.err), without_times(err));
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

// --input and --output name HDF5 files by their names (.h5, .hdf5), without
// --format, on every rank: the result holds the text run's values.
TEST(H5Calibration, TheFormatFollowsTheNamesGiven)
{
    TempDir dir;
    write_problem(dir);
    fs::create_directory(dir / "in");
    fs::copy_file(dir / problem_file_name(id, FileFormat::h5), dir / "in/p.hdf5");
    const RunResult rt = calibrate(dir, 3, {});
    ASSERT_EQ(rt.status, 0) << rt.err;
    const RunResult rh = calibrate(dir, 3, {"--input", "in/p.hdf5", "--output", "in/m.h5"});
    ASSERT_EQ(rh.status, 0) << rh.err;
    ResultShape shape;
    std::vector<std::complex<double>> x;
    read_h5_result_file(dir / "in/m.h5", shape, x);
    const std::vector<std::string> lines = text_entries(read_text(dir / result_file_name(id)));
    ASSERT_EQ(lines.size(), x.size());
    for (std::size_t j = 0; j < x.size(); ++j)
        ASSERT_EQ(entry_text(x[j]), lines[j]) << "entry " << j;
}

namespace {

// A checkpoint of the rows given (in the order they finished), as an
// interrupted job of either format leaves it: entries no solve gives, so that
// the result shows they were taken from it.
std::string checkpoint_bytes(const TempDir& dir, std::uint64_t magnitudes_offset,
                             const std::vector<int>& done = {5, 1, 3})
{
    Problem pb;
    read_problem(dir / problem_file_name(id), Layout::calibration, true, 0.0, pb);
    CheckpointHeader h;
    h.m = pb.m;
    h.n = pb.n;
    h.p = pb.p;
    h.record_doubles = row_record_doubles;
    h.problem = problem_digest(pb, Layout::calibration);
    h.magnitudes = magnitudes_digest(pb.y) + magnitudes_offset;
    RunOptions opt;
    opt.seed = 9;
    h.options = options_digest(opt);
    std::vector<unsigned char> b = encode_checkpoint_header(h);
    for (const int row : done) {
        std::vector<std::complex<double>> x;
        for (int j = 0; j < pb.n; ++j)
            x.emplace_back(row + 0.25 * j, -j / 8.0);
        RowRecord r;
        r.residual = 0.5;
        r.sweeps = r.sweeps_total = 7;
        r.tries = 1;
        r.diff = 1e-3;
        std::vector<double> packed(row_record_doubles);
        pack_record(r, packed.data());
        const std::size_t at = b.size();
        b.resize(at + checkpoint_record_bytes(h));
        encode_checkpoint_record(h, row, x, packed, b.data() + at);
    }
    return std::string(b.begin(), b.end());
}

}  // namespace

// The y digest that ties a checkpoint to its problem is the same however many
// ranks compute it, so one checkpoint resumes a text run, an HDF5 run and a MATLAB run on
// any process count, to the same result; other magnitudes are refused.
TEST(H5Calibration, OneCheckpointResumesBothFormats)
{
    TempDir dir;
    write_problem(dir);
    const std::string ckpt = dir / checkpoint_file_name(id);
    write_text(ckpt, checkpoint_bytes(dir, 0));
    const RunResult rt = calibrate(dir, 2, {"--resume"});
    ASSERT_EQ(rt.status, 0) << rt.err;
    const std::vector<std::string> lines = text_entries(read_text(dir / result_file_name(id)));
    ASSERT_EQ(lines.size(), 7u * 16u);
    EXPECT_EQ(lines[5 * 16 + 4], entry_text({5 + 0.25 * 4, -4 / 8.0}));
    const std::string text_report = read_text(dir / report_file_name(id));

    struct Case {
        int np;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {1, {"--resume"}},
        {2, {"--resume", "--schedule", "dynamic"}},
        {3, {"--resume"}},
        {9, {"--resume", "--schedule", "dynamic"}},
    };
    for (const auto& [format_name, format] : h5_formats)
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(format_name) + " np " + std::to_string(c.np) + " " + c.args.back());
        write_text(ckpt, checkpoint_bytes(dir, 0));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--format", format_name});
        const RunResult rh = calibrate(dir, c.np, args);
        ASSERT_EQ(rh.status, 0) << rh.err;
        EXPECT_NE(rh.err.find("resuming with 3 of 7 rows done"), std::string::npos) << rh.err;
        EXPECT_FALSE(fs::exists(ckpt));
        EXPECT_EQ(read_text(dir / report_file_name(id)), text_report);
        expect_h5_result_prints_as(dir, lines, format);
        fs::remove(dir / result_file_name(id, format));
    }

    // Every file named by its path: a .mat input and output read and written as
    // MATLAB's, the checkpoint where --checkpoint= puts it, which --resume continues.
    fs::create_directory(dir / "in");
    fs::copy_file(dir / problem_file_name(id, FileFormat::mat), dir / "in/p.mat");
    write_text(dir / "in/ck.bin", checkpoint_bytes(dir, 0));
    const RunResult rp = calibrate(
        dir, 3, {"--input", "in/p.mat", "--output", "in/m.mat", "--checkpoint=in/ck.bin", "--resume"});
    ASSERT_EQ(rp.status, 0) << rp.err;
    EXPECT_NE(rp.err.find("resuming with 3 of 7 rows done"), std::string::npos) << rp.err;
    EXPECT_FALSE(fs::exists(dir / "in/ck.bin"));
    EXPECT_EQ(read_text(dir / report_file_name(id)), text_report);
    ResultShape shape;
    std::vector<std::complex<double>> x;
    read_h5_result_file(dir / "in/m.mat", shape, x);
    EXPECT_TRUE(shape.matlab);
    ASSERT_EQ(x.size(), lines.size());
    for (std::size_t j = 0; j < x.size(); ++j)
        ASSERT_EQ(entry_text(x[j]), lines[j]) << "entry " << j;

    const std::string other = checkpoint_bytes(dir, 1);
    write_text(ckpt, other);
    const RunResult r = calibrate(dir, 3, {"--resume", "--format", "h5"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("made for other magnitudes y"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / result_file_name(id, FileFormat::h5)));
    EXPECT_EQ(read_text(ckpt), other);
}

// Rows scattered over the ranks in more runs than one transfer selects: the
// dynamic schedule's interleaved rows, a resumed static job's blocks of the
// rows still missing, and the many rows the master adds from the checkpoint,
// also when they are all there is.
TEST(H5Calibration, ManyScatteredRowsGoInPieces)
{
    TempDir dir;
    constexpr int m = 900;
    write_problem(dir, m, 3);
    std::vector<int> odd, all;
    for (int row = m - 1; row >= 0; row -= 2)
        odd.push_back(row);
    for (int row = 0; row < m; ++row)
        all.push_back(row);
    const std::string ckpt = dir / checkpoint_file_name(id);
    struct Case {
        const char* what;
        int np;
        std::vector<std::string> args;
        std::vector<int> done;  // rows in the checkpoint resumed from
    };
    const Case cases[] = {
        {"interleaved rows", 3, {"--schedule", "dynamic"}, {}},
        {"every other row resumed", 3, {"--resume"}, odd},
        {"nothing left to solve", 3, {"--resume", "--schedule", "dynamic"}, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool resumed = !c.done.empty();
        if (resumed)
            write_text(ckpt, checkpoint_bytes(dir, 0, c.done));
        const RunResult rt = calibrate(dir, 2, c.args);
        ASSERT_EQ(rt.status, 0) << rt.err;
        const std::vector<std::string> lines = text_entries(read_text(dir / result_file_name(id)));
        const std::string text_report = read_text(dir / report_file_name(id));
        for (const auto& [format_name, format] : h5_formats) {
            SCOPED_TRACE(format_name);
            if (resumed)
                write_text(ckpt, checkpoint_bytes(dir, 0, c.done));
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--format", format_name});
            const RunResult rh = calibrate(dir, c.np, args);
            ASSERT_EQ(rh.status, 0) << rh.err;
            EXPECT_EQ(read_text(dir / report_file_name(id)), text_report);
            expect_h5_result_prints_as(dir, lines, format);
        }
    }
}

TEST(H5Calibration, NoRowsGiveAnEmptyMatrix)
{
    TempDir dir;
    write_problem(dir, 0);
    for (const auto& [format_name, format] : h5_formats)
    for (const int np : {1, 3}) {
        SCOPED_TRACE(std::string(format_name) + " np " + std::to_string(np));
        const RunResult r = calibrate(dir, np, {"--format", format_name});
        ASSERT_EQ(r.status, 0) << r.err;
        ResultShape shape;
        std::vector<std::complex<double>> x;
        read_h5_result_file(dir / result_file_name(id, format), shape, x);
        EXPECT_TRUE(shape.matrix);
        EXPECT_EQ(shape.rows, 0u);
        EXPECT_EQ(shape.n, 16u);
        EXPECT_TRUE(x.empty());
        fs::remove(dir / result_file_name(id, format));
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
        // HDF5 would read the fill value, 0, for every magnitude.
        {"y virtual, its source file missing",
         "f['jc'] = src['jc'][()]; f['ir'] = src['ir'][()]; y = src['y']; "
         "L = h5py.VirtualLayout(shape=y.shape, dtype='f8'); "
         "L[:] = h5py.VirtualSource('gone.h5', 'y', shape=y.shape); f.create_virtual_dataset('y', L)",
         "input5.h5: dataset y: virtual, its source file gone.h5 is missing"},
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

// The same problem as MATLAB saves it gives the same doubles, on any schedule;
// settings it leaves out are named once by the job, with their defaults; a Y
// saved the wrong way round is refused by the whole job in one line.
TEST(MatCalibration, ResultHoldsTheValuesTheTextRunPrints)
{
    TempDir dir;
    write_problem(dir);
    struct Case {
        int np;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {2, {}},
        {3, {"--schedule", "dynamic"}},
        {2, {"--checkpoint"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("np " + std::to_string(c.np) + (c.args.empty() ? "" : " " + c.args.back()));
        const RunResult rt = calibrate(dir, c.np, c.args);
        ASSERT_EQ(rt.status, 0) << rt.err;
        const std::string text_report = read_text(dir / report_file_name(id));
        std::vector<std::string> mat_args = c.args;
        mat_args.insert(mat_args.end(), {"--format", "mat"});
        const RunResult rm = calibrate(dir, c.np, mat_args);
        ASSERT_EQ(rm.status, 0) << rm.err;
        EXPECT_EQ(rt.out, rm.out);
        EXPECT_EQ(read_text(dir / report_file_name(id)), text_report);
        ResultShape shape;
        std::vector<std::complex<double>> x;
        read_h5_result_file(dir / result_file_name(id, FileFormat::mat), shape, x);
        EXPECT_TRUE(shape.matrix && shape.matlab);
        EXPECT_EQ(shape.rows, static_cast<std::uint64_t>(rows));
        const std::vector<std::string> lines = text_entries(read_text(dir / result_file_name(id)));
        ASSERT_EQ(lines.size(), x.size());
        for (std::size_t j = 0; j < x.size(); ++j)
            ASSERT_EQ(entry_text(x[j]), lines[j]) << "entry " << j;
    }

    const std::string mat = dir / problem_file_name(id, FileFormat::mat);
    const auto edit = [&](const std::string& code) {
        const RunResult w = run_program(
            {python3, "-c", "import h5py\nwith h5py.File('" + mat + "', 'a') as f:\n    " + code},
            dir.path.string());
        ASSERT_EQ(w.status, 0) << w.err;
    };
    edit("del f['eps']; del f['vnf']");
    const RunResult rd = calibrate(dir, 2, {"--format", "mat"});
    EXPECT_EQ(rd.status, 0) << rd.err;
    const std::string note = "input4.mat: eps, vnf not given: using eps = 1e-08, vnf = 1e-10 "
                             "(the simulator's defaults)\n";
    EXPECT_EQ(rd.err.find(note), rd.err.rfind(note)) << rd.err;
    EXPECT_NE(rd.err.find(note), std::string::npos) << rd.err;

    edit("y = f['Y'][()]; del f['Y']; f['Y'] = y.T; f['Y'].attrs['MATLAB_class'] = b'double'");
    write_text(dir / result_file_name(id, FileFormat::mat), "older result\n");
    const RunResult rb = calibrate(dir, 3, {"--format", "mat"});
    EXPECT_EQ(rb.status, 2) << rb.err;
    const std::string says = "input4.mat: variable Y: size 64 x 7 is p x rows; Y must be rows x p";
    EXPECT_NE(rb.err.find(says), std::string::npos) << rb.err;
    EXPECT_EQ(rb.err.find(says), rb.err.rfind(says)) << rb.err;
    EXPECT_EQ(read_text(dir / result_file_name(id, FileFormat::mat)), "older result\n");
}

namespace {

// A tmpfs of the given size mounted on a fresh directory (root or
// CAP_SYS_ADMIN only), unmounted when it goes.
struct SmallDisk {
    TempDir dir;
    std::string refused;  // why it could not be mounted
    explicit SmallDisk(const std::string& size)
    {
        if (mount("tmpfs", dir.path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            refused = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (refused.empty())
            umount2(dir.path.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

}  // namespace

// A result that does not fit on its disk beside the old one: 40 rows of 2048
// entries (1.3 MB) on 2 MiB that already hold the old result. MPI-IO's
// collective writes can lose the error (the job then replaced the old file by
// one whose last rows read as zeros) or leave the file open into MPI's end
// (a crash). Whatever the ranks and the schedule: status 2, one line, the old
// file byte for byte, no temporary.
TEST(H5Calibration, AFullDiskKeepsTheOldResult)
{
    SmallDisk disk("2m");
    if (!disk.refused.empty())
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.refused
                     << "): needs root or CAP_SYS_ADMIN";
    TempDir src;
    const RunResult w = run_program({simulate_bin, id, "--layout", "calibration", "-m", "40", "-n",
                                     "2048", "-p", "16", "--t-max", "2", "--seed", "3", "--format",
                                     "h5"},
                                    src.path.string(), run_timeout_s);
    ASSERT_EQ(w.status, 0) << w.err;
    const RunResult old = calibrate(src, 2, {"--format", "h5"});
    ASSERT_EQ(old.status, 0) << old.err;
    const std::string input = problem_file_name(id, FileFormat::h5);
    const std::string result = result_file_name(id, FileFormat::h5);
    fs::copy_file(src / input, disk.dir / input);
    fs::copy_file(src / result, disk.dir / result);
    const auto before = snapshot(disk.dir.path);

    struct Case {
        int np;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {1, {}}, {2, {}}, {3, {}}, {4, {}},
        {2, {"--progress"}},
        {3, {"--schedule", "dynamic"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("np " + std::to_string(c.np) + (c.args.empty() ? "" : " " + c.args[0]));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--format", "h5"});
        const RunResult r = calibrate(disk.dir, c.np, args);
        EXPECT_EQ(r.status, exit_input) << r.err;
        EXPECT_NE(r.err.find(result + ": write failed: No space left on device"), std::string::npos)
            << r.err;
        EXPECT_EQ(lines_starting(r.err, result + ":"), 1) << r.err;
        EXPECT_EQ(snapshot(disk.dir.path), before);
    }
}

// A temporary that SIGKILL left in the middle of a result's write is marked
// with the master's host and pid: the next job of the same identifier removes
// it once that pid has ended, and leaves one whose process still runs.
TEST(H5Calibration, AKilledMastersTemporaryIsRemovedByTheNextRun)
{
    TempDir dir;
    write_problem(dir);
    const std::string result = result_file_name(id, FileFormat::h5);
    const std::string stale = marked_temp(result, ended_pid());
    const std::string live = marked_temp(result, getpid());
    write_text(dir / stale, "half a result");
    write_text(dir / live, "a result being written");
    const RunResult r = calibrate(dir, 2, {"--format", "h5"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> files = snapshot(dir.path);
    EXPECT_EQ(files.count(stale), 0u);
    EXPECT_EQ(files[live], "a result being written");
    EXPECT_EQ(files.count(result), 1u);
}

}  // namespace velmora
