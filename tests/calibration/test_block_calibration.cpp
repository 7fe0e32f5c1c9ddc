// Velmora_Calibration under --engine block as real MPI jobs. Groups of rows
// are fixed by the row indices, so under --seed the result and report are the
// same bytes on any process count, schedule, long-run option and format; a
// checkpoint cut anywhere (inside a group too) or left by a job killed with
// SIGKILL resumes to the uninterrupted bytes; the master's summary lines name
// the engines and the BLAS kernel. The sequential engine prints none of them.
//
// One small problem: 24 rows of n = 32 with --block-rows 4 make groups of 16
// rows (rows 0-15 and 16-23): the partitions of 24 rows that split the first
// group (12 + 12, 6 + 6 + 6 + 6) would change its rows' slots wherever the
// BLAS kernel's bits depend on a row's slot, and the slots of its converged
// rows are refilled by waiting ones.

#include "checkpoint_file.hpp"
#include "command_line.hpp"
#include "h5_result_file.hpp"
#include "report_file.hpp"
#include "result_file.hpp"
#include "test_support.hpp"

#include <chrono>
#include <complex>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

namespace fs = std::filesystem;

const std::string calibration_bin = VELMORA_CALIBRATION_BIN;
const std::string simulate_bin = VELMORA_SIMULATE_BIN;
const std::string id = "6";
constexpr int m = 24, n = 32;

// A job here takes well under a second; a hang is a failure, not a wait.
constexpr double run_timeout_s = 120;

void simulate(const TempDir& dir, const std::string& format, int rows = m, int cols = n)
{
    const RunResult r = run_program({simulate_bin, id, "--layout", "calibration", "-m",
                                     std::to_string(rows), "-n", std::to_string(cols), "--seed", "3",
                                     "--format", format},
                                    dir.path.string(), run_timeout_s);
    ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> job_argv(int np, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = mpirun_prefix(np);
    argv.insert(argv.end(), {calibration_bin, id, "--seed", "5", "--report"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

RunResult calibrate(const TempDir& dir, int np, const std::vector<std::string>& args)
{
    return run_program(job_argv(np, args), dir.path.string(), run_timeout_s);
}

const std::vector<std::string> block = {"--engine", "block", "--block-rows", "4"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The result's bytes: the text file, or the HDF5 file's doubles.
std::string result_bytes(const TempDir& dir, const std::string& format)
{
    if (format == "text")
        return read_text(dir / result_file_name(id));
    ResultShape shape;
    std::vector<std::complex<double>> x;
    read_h5_result_file(dir / result_file_name(id, FileFormat::h5), shape, x);
    return std::string(reinterpret_cast<const char*>(x.data()), x.size() * sizeof(x[0]));
}

struct Outcome {
    std::string result, report;
};

Outcome outcome(const TempDir& dir, const std::string& format)
{
    Outcome o{result_bytes(dir, format), read_text(dir / report_file_name(id))};
    fs::remove(dir / result_file_name(id, format == "text" ? FileFormat::text : FileFormat::h5));
    fs::remove(dir / report_file_name(id));
    return o;
}

std::vector<std::string> format_args(const std::string& format)
{
    return format == "text" ? std::vector<std::string>{} : std::vector<std::string>{"--format", format};
}

struct JobRun {
    int np;
    std::vector<std::string> args;
};

const std::vector<JobRun> runs = {
    {1, {}},
    {2, {}},
    {4, {}},
    {5, {}},  // more processes than groups
    {1, {"--schedule", "dynamic"}},
    {2, {"--schedule", "dynamic"}},
    {4, {"--schedule", "dynamic"}},
    {3, {"--progress"}},
    {4, {"--checkpoint"}},
    {2, {"--schedule", "dynamic", "--checkpoint"}},
};

std::uintmax_t size_of(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The processes of session sid (a job started by kill_at_rows: mpirun and its ranks).
std::vector<pid_t> session_of(pid_t sid)
{
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream f(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // After "pid (comm) ": state, ppid, pgrp, session.
        std::istringstream rest(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
        std::string state;
        long ppid = 0, pgrp = 0, session = 0;
        if (rest >> state >> ppid >> pgrp >> session && session == sid)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Runs the job in a session of its own and, once its checkpoint holds `rows`
// records, ends every process of it with SIGKILL, as a node failure would.
// False when the job ended first (or the hang guard struck).
bool kill_at_rows(const TempDir& dir, int np, const std::vector<std::string>& args,
                  std::size_t record_bytes, int rows)
{
    const std::vector<std::string> argv = job_argv(np, args);
    const pid_t job = fork();
    if (job == 0) {
        setsid();
        exec_in(argv, dir.path.string());
    }
    const std::string ckpt = dir / checkpoint_file_name(id);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(static_cast<int>(run_timeout_s * time_allowance));
    bool killed = false;
    int st = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(job, &st, WNOHANG) == job)
            return false;
        if (size_of(ckpt) >= checkpoint_header_bytes + rows * record_bytes) {
            for (const pid_t pid : session_of(job))
                kill(pid, SIGKILL);
            killed = true;
            break;
        }
        usleep(2000);
    }
    for (const pid_t pid : session_of(job))
        kill(pid, SIGKILL);
    waitpid(job, &st, 0);
    return killed;
}

}  // namespace

// Every process count and schedule, on text and on HDF5: the bytes of the
// one-process run, and the summary lines once, from the master.
TEST(BlockCalibration, BytesAreTheSameOnEveryProcessCountAndSchedule)
{
    for (const std::string format : {"text", "h5"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        simulate(dir, format);
        const std::vector<std::string> fmt = format_args(format);
        const RunResult first = calibrate(dir, 1, with(block, fmt));
        ASSERT_EQ(first.status, 0) << first.err;
        const Outcome want = outcome(dir, format);
        for (const JobRun& r : runs) {
            SCOPED_TRACE("np " + std::to_string(r.np) + " " + args_label(r.args));
            const RunResult got = calibrate(dir, r.np, with(with(block, fmt), r.args));
            ASSERT_EQ(got.status, 0) << got.err;
            const Outcome o = outcome(dir, format);
            EXPECT_EQ(o.result, want.result);
            EXPECT_EQ(o.report, want.report);
            EXPECT_EQ(lines_starting(got.err, "block: " + std::to_string(m) +
                                                  " rows, sequential fallback: 0 rows"),
                      1)
                << got.err;
            EXPECT_EQ(lines_starting(got.err, "block engine: products by "), 1) << got.err;
        }
        // The sequential engine: other bytes, and no block line.
        const RunResult seq = calibrate(dir, 2, fmt);
        ASSERT_EQ(seq.status, 0) << seq.err;
        EXPECT_NE(outcome(dir, format).result, want.result);
        EXPECT_EQ(seq.err.find("block"), std::string::npos) << seq.err;
    }
}

// The first line of text that starts with start ("" when there is none).
std::string line_starting(const std::string& text, const std::string& start)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(start))
            return line;
    return "";
}

// The rows the block engine leaves misfit go to the sequential fallback on
// whichever rank holds them: the same rows and bytes on every process count
// and schedule, and the master counts the fallback's rows from every rank.
TEST(BlockCalibration, TheFallbackIsCountedFromEveryRank)
{
    TempDir dir;
    simulate(dir, "text");
    const std::vector<std::string> fallback = with(block, {"--fallback"});
    const RunResult first = calibrate(dir, 1, fallback);
    ASSERT_EQ(first.status, 0) << first.err;
    const Outcome want = outcome(dir, "text");
    const std::string summary = line_starting(first.err, "block: ");
    // Rows of this problem that the block engine leaves misfit.
    ASSERT_EQ(summary.find("sequential fallback: 0 rows"), std::string::npos) << first.err;
    ASSERT_NE(summary.find("sequential fallback: "), std::string::npos) << first.err;
    for (const JobRun& r : std::vector<JobRun>{{2, {}}, {4, {"--schedule", "dynamic"}}, {3, {"--checkpoint"}}}) {
        SCOPED_TRACE("np " + std::to_string(r.np) + " " + args_label(r.args));
        const RunResult got = calibrate(dir, r.np, with(fallback, r.args));
        ASSERT_EQ(got.status, 0) << got.err;
        const Outcome o = outcome(dir, "text");
        EXPECT_EQ(o.result, want.result);
        EXPECT_EQ(o.report, want.report);
        EXPECT_EQ(line_starting(got.err, "block: "), summary) << got.err;
    }
}

// A checkpoint cut after any number of complete rows, a part of a group
// included (a job stopped while it wrote a group's rows), resumes on another
// process count and schedule to the uninterrupted bytes.
TEST(BlockCalibration, ACutCheckpointResumesToTheUninterruptedBytes)
{
    for (const std::string format : {"text", "h5"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        simulate(dir, format);
        const std::vector<std::string> fmt = format_args(format);
        const RunResult first = calibrate(dir, 2, with(block, fmt));
        ASSERT_EQ(first.status, 0) << first.err;
        const Outcome want = outcome(dir, format);

        // A result that cannot be written leaves the whole checkpoint behind.
        const std::string result = dir / result_file_name(id, format == "text" ? FileFormat::text
                                                                                : FileFormat::h5);
        fs::create_directory(result);
        const RunResult full = calibrate(dir, 2, with(with(block, fmt), {"--checkpoint"}));
        ASSERT_NE(full.status, 0);
        fs::remove(result);
        const std::string ckpt = dir / checkpoint_file_name(id);
        const std::string bytes = read_text(ckpt);
        CheckpointHeader h;
        h.n = n;
        h.record_doubles = row_record_doubles;
        const std::size_t rb = checkpoint_record_bytes(h);
        ASSERT_EQ(bytes.size(), checkpoint_header_bytes + m * rb);

        struct Cut {
            int rows;
            JobRun resume;
            int done;  // rows the resumed job reports done
        };
        const std::vector<Cut> cuts = {
            {10, {4, {"--schedule", "dynamic"}}, 0},
            {16, {1, {}}, 16},
            {19, {3, {"--progress"}}, 16},
            {m, {2, {}}, m},
        };
        for (const Cut& c : cuts) {
            SCOPED_TRACE("rows " + std::to_string(c.rows));
            write_text(ckpt, bytes.substr(0, checkpoint_header_bytes + c.rows * rb));
            const RunResult got =
                calibrate(dir, c.resume.np, with(with(with(block, fmt), c.resume.args), {"--resume"}));
            ASSERT_EQ(got.status, 0) << got.err;
            EXPECT_NE(got.err.find("resuming with " + std::to_string(c.done) + " of " +
                                   std::to_string(m) + " rows done"),
                      std::string::npos)
                << got.err;
            EXPECT_EQ(lines_starting(got.err, "block: " + std::to_string(m - c.done) +
                                                  " rows, sequential fallback: 0 rows"),
                      1)
                << got.err;
            const Outcome o = outcome(dir, format);
            EXPECT_EQ(o.result, want.result);
            EXPECT_EQ(o.report, want.report);
            EXPECT_FALSE(fs::exists(ckpt));
        }
    }
}

// A job killed with SIGKILL mid-way leaves whole groups in its checkpoint,
// and resumes on another process count and schedule to the uninterrupted
// bytes. No row length makes sure the kill lands before the end on every
// machine: a job that ended first is run again with four times the rows.
TEST(BlockCalibration, AKilledJobResumesToTheUninterruptedBytes)
{
    constexpr int cols = 128, group = 16;
    CheckpointHeader h;
    h.n = cols;
    h.record_doubles = row_record_doubles;
    const std::size_t rb = checkpoint_record_bytes(h);
    const std::string ckpt_name = checkpoint_file_name(id);
    bool stopped = false;
    for (int rows = 384, attempt = 0; attempt < 3 && !stopped; ++attempt, rows *= 4) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        TempDir dir;
        simulate(dir, "text", rows, cols);
        const RunResult first = calibrate(dir, 1, block);
        ASSERT_EQ(first.status, 0) << first.err;
        const Outcome want = outcome(dir, "text");
        stopped = kill_at_rows(dir, 2, with(block, {"--checkpoint"}), rb, group) &&
                  !fs::exists(dir / result_file_name(id)) &&
                  size_of(dir / ckpt_name) < checkpoint_header_bytes + rows * rb;
        if (!stopped)
            continue;
        const RunResult got = calibrate(dir, 3, with(block, {"--schedule", "dynamic", "--resume"}));
        ASSERT_EQ(got.status, 0) << got.err;
        // Whole groups only (a group cut by the kill is solved again whole).
        const std::string resumed = line_starting(got.err, ckpt_name + ": resuming with ");
        ASSERT_FALSE(resumed.empty()) << got.err;
        const int done = std::stoi(resumed.substr((ckpt_name + ": resuming with ").size()));
        EXPECT_EQ(done % group, 0) << resumed;
        EXPECT_GT(done, 0) << resumed;
        const Outcome o = outcome(dir, "text");
        EXPECT_EQ(o.result, want.result);
        EXPECT_EQ(o.report, want.report);
    }
    EXPECT_TRUE(stopped) << "every job ended before it could be stopped";
}

}  // namespace velmora
