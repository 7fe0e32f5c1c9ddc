// Long-run options of Velmora_Calibration as real MPI jobs: the dynamic
// schedule, the progress line and the checkpoint change no byte of the result
// or report, and a job killed with SIGKILL in the middle resumes from its
// checkpoint to the uninterrupted run's bytes. A cut checkpoint resumes from
// its last complete row; a damaged or foreign one is refused.

#include "checkpoint_file.hpp"
#include "command_line.hpp"
#include "text_input.hpp"
#include "report_file.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string calibration_bin = VELMORA_CALIBRATION_BIN;
const std::string simulate_bin = VELMORA_SIMULATE_BIN;
const std::string id = "5";

// Each job here takes seconds; a hang is a failure, not a wait.
constexpr double run_timeout_s = 90;

// Writes input<id>.txt: m rows of n = 16 unknowns, p = 64. With eps = 0 every
// row runs all t_max sweeps, so the rows take a known, adjustable time.
void simulate(const TempDir& dir, int m, int t_max)
{
    const RunResult r = run_program({simulate_bin, id, "--layout", "calibration", "-m",
                                     std::to_string(m), "-n", "16", "--t-max",
                                     std::to_string(t_max), "--eps", "0", "--seed", "3"},
                                    dir.path.string(), run_timeout_s);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Sweeps of a row of about 0.2 s on a current core. The sanitizer's build is
// slower by about as much as its rows are shorter.
constexpr int long_row_sweeps = VELMORA_TEST_ASAN ? 2000 : 10000;

// Every job's own arguments. The rows stop after a few sweeps, long before they
// fit: the wide tolerance keeps them from being reported misfit, which these
// tests do not look at.
std::vector<std::string> job_argv(int np, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = mpirun_prefix(np);
    argv.insert(argv.end(), {calibration_bin, id, "--seed", "9", "--report", "--residual-tol", "1e3"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

RunResult calibrate(const TempDir& dir, int np, const std::vector<std::string>& args)
{
    return run_program(job_argv(np, args), dir.path.string(), run_timeout_s);
}

struct Outcome {
    std::string output, report;
};

Outcome outcome(const TempDir& dir)
{
    return {read_text(dir / result_file_name(id)), read_text(dir / report_file_name(id))};
}

// The problem of simulate(), solved by the default run on 2 processes; its
// files are then removed, so that a later run must write its own.
Outcome default_outcome(const TempDir& dir, int m, int t_max)
{
    simulate(dir, m, t_max);
    const RunResult ref = calibrate(dir, 2, {});
    EXPECT_EQ(ref.status, 0) << ref.err;
    const Outcome want = outcome(dir);
    fs::remove(dir / result_file_name(id));
    fs::remove(dir / report_file_name(id));
    return want;
}

std::string last_line(std::string text)
{
    if (text.ends_with('\n'))
        text.pop_back();
    const std::size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

std::string link_target(const std::string& path)
{
    std::error_code ec;
    const fs::path t = fs::read_symlink(path, ec);
    return ec ? "" : t.string();
}

// The job's ranks: processes of this program whose working directory is dir.
std::vector<pid_t> ranks_in(const TempDir& dir)
{
    const std::string exe = fs::canonical(calibration_bin).string();
    const std::string cwd = fs::canonical(dir.path).string();
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (link_target(e.path() / "exe") == exe && link_target(e.path() / "cwd") == cwd)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// The job's master: Open MPI hands every process its rank in OMPI_COMM_WORLD_RANK.
pid_t master_in(const TempDir& dir)
{
    for (const pid_t pid : ranks_in(dir)) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        for (std::string var; std::getline(f, var, '\0');)
            if (var == "OMPI_COMM_WORLD_RANK=0")
                return pid;
    }
    return -1;
}

std::uintmax_t size_of(const std::string& path)
{
    std::error_code ec;
    const auto s = fs::file_size(path, ec);
    return ec ? 0 : s;
}

// The job started in the background, its stdout discarded and its stderr
// going to err_path; returns mpirun's pid.
pid_t start_job(const TempDir& dir, int np, const std::vector<std::string>& args,
                const std::string& err_path = "/dev/null")
{
    const std::vector<std::string> argv = job_argv(np, args);
    const pid_t job = fork();
    if (job == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null_fd, 1);
        dup2(err_fd, 2);
        exec_in(argv, dir.path.string());
    }
    return job;
}

// Starts the job in the background, waits until its checkpoint holds at least
// `rows` complete rows, then stops it: SIGKILL to every rank, as a node failure
// would, or SIGTERM to mpirun, as a batch system's time limit would. Waits for
// mpirun to end, its stderr going to err_path. With to_master the signal goes
// to the master alone, as a batch system that signals every task sends it.
// Returns false if the job ended first.
bool kill_midway(const TempDir& dir, int np, const std::vector<std::string>& args,
                 std::size_t record_bytes, int rows, int sig = SIGKILL,
                 const std::string& err_path = "/dev/null", bool to_master = false)
{
    const pid_t job = start_job(dir, np, args, err_path);
    const std::string ckpt = dir / checkpoint_file_name(id);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(run_timeout_s * time_allowance));
    bool killed = false;
    int st = 0;
    while (Clock::now() < deadline) {
        if (waitpid(job, &st, WNOHANG) == job)
            return false;
        if (size_of(ckpt) >= checkpoint_header_bytes + rows * record_bytes) {
            if (sig == SIGKILL)
                for (const pid_t pid : ranks_in(dir))
                    kill(pid, SIGKILL);
            else if (to_master)
                kill(master_in(dir), sig);
            else
                kill(job, sig);
            killed = true;
            break;
        }
        usleep(5000);
    }
    if (!killed)
        kill(job, SIGKILL);
    while (Clock::now() < deadline && waitpid(job, &st, WNOHANG) != job)
        usleep(10000);
    if (waitpid(job, &st, WNOHANG) == 0) {
        kill(job, SIGKILL);
        waitpid(job, &st, 0);
    }
    return killed;
}

// The checkpoint of one job of m rows stopped part-way, and the bytes of the
// uninterrupted run of its problem.
struct Stopped {
    std::string checkpoint;
    std::size_t record_bytes = 0;
    Outcome want;
};

// Runs jobs of m rows of t_max sweeps until one is stopped by kill_midway
// with rows still to do: no row length makes sure of that on every machine,
// so a job that ended first (a fast machine, or a signal that mpirun passed
// on too late) is run again with rows four times as long.
Stopped stop_midway(const TempDir& dir, int m, int t_max, int np,
                    const std::vector<std::string>& args, int rows, int sig)
{
    CheckpointHeader h;
    h.n = 16;
    h.record_doubles = row_record_doubles;
    Stopped s;
    s.record_bytes = checkpoint_record_bytes(h);
    const std::string ckpt = dir / checkpoint_file_name(id);
    for (int attempt = 0; attempt < 3; ++attempt, t_max *= 4) {
        s.want = default_outcome(dir, m, t_max);
        const bool stopped = kill_midway(dir, np, args, s.record_bytes, rows, sig);
        const std::size_t complete =
            (size_of(ckpt) - std::min<std::uintmax_t>(size_of(ckpt), checkpoint_header_bytes)) /
            s.record_bytes;
        if (stopped && !fs::exists(dir / result_file_name(id)) &&
            complete < static_cast<std::size_t>(m)) {
            s.checkpoint = read_text(ckpt);
            return s;
        }
        fs::remove(ckpt);
        fs::remove(dir / result_file_name(id));
        fs::remove(dir / report_file_name(id));
    }
    ADD_FAILURE() << "every job ended before it could be stopped, the last with rows of "
                  << t_max / 4 << " sweeps";
    return s;
}

}  // namespace

// Whichever schedule, process count (more processes than rows included) and
// option: the bytes of the default run, the start-up lines alone on stdout,
// and no checkpoint left behind.
TEST(LongRuns, SchedulesProgressAndCheckpointsChangeNoByte)
{
    TempDir dir;
    const Outcome want = default_outcome(dir, 5, 40);

    struct Case {
        int np;
        std::vector<std::string> args;
    } cases[] = {
        {1, {"--schedule", "dynamic", "--progress"}},
        {3, {"--schedule", "dynamic", "--checkpoint"}},
        {7, {"--schedule", "dynamic", "--progress", "--checkpoint"}},
        {2, {"--progress"}},
        {4, {"--checkpoint"}},
        {6, {"--schedule", "static", "--resume"}},
        {2, {"--schedule", "dynamic", "--resume", "--progress"}},
    };
    for (const Case& c : cases) {
        std::string name = std::to_string(c.np) + " processes";
        for (const auto& a : c.args)
            name += " " + a;
        SCOPED_TRACE(name);
        const RunResult r = calibrate(dir, c.np, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Outcome got = outcome(dir);
        EXPECT_EQ(got.output, want.output);
        EXPECT_EQ(got.report, want.report);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
        EXPECT_EQ(r.out.rfind("I am master! :-) we are ", 0), 0u);
        EXPECT_FALSE(fs::exists(dir / checkpoint_file_name(id)));
        const bool progress =
            std::find(c.args.begin(), c.args.end(), "--progress") != c.args.end();
        if (progress) {
            EXPECT_EQ(last_line(r.err).rfind("done: 5/5 rows, 0 failed, 0 misfit; ", 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

// One checkpoint from a job killed mid-way, then every way of resuming it.
TEST(LongRuns, AKilledJobResumesToTheUninterruptedBytes)
{
    TempDir dir;
    // About 0.2 s a row on a current core, in either build: the kill lands
    // well inside the job, or rows four times as long are tried.
#if VELMORA_TEST_ASAN
    const Stopped st =
        stop_midway(dir, 12, 2000, 3, {"--schedule", "dynamic", "--checkpoint"}, 4, SIGKILL);
#else
    const Stopped st =
        stop_midway(dir, 12, 10000, 3, {"--schedule", "dynamic", "--checkpoint"}, 4, SIGKILL);
#endif
    ASSERT_FALSE(st.checkpoint.empty());
    const Outcome& want = st.want;
    const std::size_t rb = st.record_bytes;
    const std::string ckpt = dir / checkpoint_file_name(id);
    EXPECT_FALSE(fs::exists(dir / result_file_name(id)));
    const std::string& killed = st.checkpoint;
    const std::size_t complete = (killed.size() - checkpoint_header_bytes) / rb;
    ASSERT_GE(complete, 4u);
    ASSERT_LT(complete, 12u) << "the job had finished every row";

    struct Case {
        const char* what;
        std::string bytes;  // the checkpoint resumed from
        int np;
        std::vector<std::string> args;
        int status;
        const char* err;  // in stderr
    } cases[] = {
        {"as the kill left it", killed, 2, {"--resume"}, 0, "resuming with"},
        {"cut inside its last record", killed.substr(0, killed.size() - (killed.size() - checkpoint_header_bytes) % rb - 7),
         1, {"--resume", "--schedule", "dynamic"}, 0, "incomplete"},
        {"a byte of its first record flipped",
         killed.substr(0, checkpoint_header_bytes + 9) + char(killed[checkpoint_header_bytes + 9] ^ 4) +
             killed.substr(checkpoint_header_bytes + 10),
         2, {"--resume"}, exit_input, "fails its checksum"},
        {"resumed with other options", killed, 2, {"--resume", "--tries", "2"}, exit_input,
         "other options"},
        {"in the way of a fresh start", killed, 2, {"--checkpoint"}, exit_input, "--resume"},
        // As two jobs of one id left it before the lock: a row solved by both, alike.
        {"a row recorded twice alike",
         killed.substr(0, checkpoint_header_bytes + complete * rb) + killed.substr(checkpoint_header_bytes, rb),
         2, {"--resume"}, 0, "resuming with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(ckpt, c.bytes);
        const RunResult r = calibrate(dir, c.np, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 0) {
            const Outcome got = outcome(dir);
            EXPECT_EQ(got.output, want.output);
            EXPECT_EQ(got.report, want.report);
            EXPECT_FALSE(fs::exists(ckpt)) << "the checkpoint outlived the result";
        } else {
            EXPECT_FALSE(fs::exists(dir / result_file_name(id)));
            EXPECT_EQ(read_text(ckpt), c.bytes) << "a refused checkpoint was changed";
            EXPECT_FALSE(fs::exists(checkpoint_lock_name(ckpt))) << "a refusal left its lock file";
            EXPECT_EQ(r.err.find("MPI_ABORT"), std::string::npos) << "an input fault, not an abort";
        }
        fs::remove(dir / result_file_name(id));
        fs::remove(dir / report_file_name(id));
    }
}

// A time limit's SIGTERM in the static schedule: the job ends, its rows so far
// are in the checkpoint, and a resume on another process count and schedule
// finishes it to the same bytes.
TEST(LongRuns, AJobEndedBySigtermResumesToTheUninterruptedBytes)
{
    TempDir dir;
    // mpirun passes the signal on a second after it came, so the rows left
    // must outlast that: or rows four times as long are tried.
#if VELMORA_TEST_ASAN
    const Stopped st = stop_midway(dir, 12, 10000, 2, {"--checkpoint", "--progress"}, 3, SIGTERM);
#else
    const Stopped st = stop_midway(dir, 24, 20000, 2, {"--checkpoint", "--progress"}, 3, SIGTERM);
#endif
    ASSERT_FALSE(st.checkpoint.empty());
    const Outcome& want = st.want;
    EXPECT_FALSE(fs::exists(dir / result_file_name(id)));
    // The lock file may stay: mpirun follows its SIGTERM with a SIGKILL after a
    // grace that a loaded machine can outlast in the syncs before the removal,
    // and a lock nobody holds is taken over by the next job.
    const std::string lock = checkpoint_lock_name(checkpoint_file_name(id));
    for (const auto& e : fs::directory_iterator(dir.path)) {
        if (e.path().filename() == lock)
            continue;
        EXPECT_EQ(e.path().filename().string().find(checkpoint_file_name(id) + "."),
                  std::string::npos)
            << "a temporary file was left: " << e.path();
    }
    const RunResult r = calibrate(dir, 3, {"--resume", "--schedule", "dynamic"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("resuming with"), std::string::npos) << r.err;
    const Outcome got = outcome(dir);
    EXPECT_EQ(got.output, want.output);
    EXPECT_EQ(got.report, want.report);
}

// A requeued job while the old one still runs: the second job of one id in one
// directory refuses at once with one line naming the first's host and pid, and
// touches nothing; the first finishes to the uninterrupted bytes. The first is
// held stopped (SIGSTOP) while the second runs, so the two overlap on any machine.
TEST(LongRuns, ASecondJobOfOneIdRefusesAndTheFirstFinishes)
{
    TempDir dir;
    const Outcome want = default_outcome(dir, 12, long_row_sweeps);
    const std::string ckpt = dir / checkpoint_file_name(id);
    const std::string lock = checkpoint_lock_name(ckpt);
    const std::vector<std::string> args = {"--checkpoint", "--schedule", "dynamic"};
    const pid_t first = start_job(dir, 2, args);
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(run_timeout_s * time_allowance));
    // The first job holds the lock once its master has recorded itself there.
    std::string holder;
    int st = 0;
    bool ended = false;
    while (Clock::now() < deadline && holder.empty() && !ended) {
        ended = waitpid(first, &st, WNOHANG) == first;
        if (fs::exists(lock))
            holder = read_text(lock);
        usleep(5000);
    }
    ASSERT_FALSE(ended) << "the first job ended before the second could start";
    ASSERT_FALSE(holder.empty()) << "the first job never took the lock";
    const std::vector<pid_t> ranks = ranks_in(dir);
    for (const pid_t pid : ranks)
        kill(pid, SIGSTOP);
    {
        CheckpointLock probe;
        EXPECT_THROW(lock_checkpoint(ckpt, probe), input_error) << "the first job had let go of its lock";
        unlock_checkpoint(probe);
    }
    const std::string before = read_text(ckpt);

    const RunResult second = calibrate(dir, 2, args);
    EXPECT_EQ(second.status, exit_input) << second.err;
    std::istringstream rec(holder);
    std::string host, pid;
    rec >> host >> pid;
    // Its one line comes first (Open MPI's notice of the abort may follow).
    EXPECT_EQ(second.err.rfind(checkpoint_file_name(id) + ": in use by another job (host " + host +
                                   ", pid " + pid + "): ",
                               0),
              0u)
        << second.err;
    EXPECT_NE(std::find(ranks.begin(), ranks.end(), static_cast<pid_t>(std::stol(pid))), ranks.end())
        << "the lock names a process that is not the first job's";
    EXPECT_EQ(read_text(ckpt), before) << "the second job touched the checkpoint";
    EXPECT_FALSE(fs::exists(dir / result_file_name(id)));

    for (const pid_t p : ranks)
        kill(p, SIGCONT);
    while (Clock::now() < deadline && waitpid(first, &st, WNOHANG) != first)
        usleep(10000);
    if (kill(first, 0) == 0 && waitpid(first, &st, WNOHANG) == 0) {
        kill(first, SIGKILL);
        waitpid(first, &st, 0);
        FAIL() << "the first job did not finish";
    }
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    const Outcome got = outcome(dir);
    EXPECT_EQ(got.output, want.output);
    EXPECT_EQ(got.report, want.report);
    EXPECT_FALSE(fs::exists(ckpt));
    EXPECT_FALSE(fs::exists(lock)) << "the lock file outlived the job";
}

// SIGTERM or SIGINT to the master of a checkpointed job: its last line on
// stderr names the rows the checkpoint holds (its complete records) and the
// command that resumes the job, which then finishes it to the uninterrupted
// bytes.
TEST(LongRuns, AStoppedMasterSaysWhatItKeptAndHowToResume)
{
    // The signal reaches the master at once: a few rows of a few thousand
    // sweeps leave rows to do when it comes.
    TempDir dir;
    const int m = 8;
    const Outcome want = default_outcome(dir, m, VELMORA_TEST_ASAN ? 3000 : 20000);
    CheckpointHeader h;
    h.n = 16;
    h.record_doubles = row_record_doubles;
    const std::size_t rb = checkpoint_record_bytes(h);
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir logs;
        ASSERT_TRUE(kill_midway(dir, 2, {"--checkpoint"}, rb, 2, sig, logs / "err", true))
            << "the job ended before it could be stopped";
        const std::size_t kept =
            (size_of(dir / checkpoint_file_name(id)) - checkpoint_header_bytes) / rb;
        const std::string err = read_text(logs / "err");
        const std::string note = checkpoint_file_name(id) + ": stopped; the checkpoint holds " +
                                 std::to_string(kept) + " of " + std::to_string(m) +
                                 " rows; resume with: mpirun -np 2 " + calibration_bin + " " + id +
                                 " --seed 9 --report --residual-tol 1e3 --checkpoint --resume\n";
        EXPECT_NE(err.find(note), std::string::npos) << err;
        const RunResult r = calibrate(dir, 2, {"--checkpoint", "--resume"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Outcome got = outcome(dir);
        EXPECT_EQ(got.output, want.output);
        EXPECT_EQ(got.report, want.report);
        fs::remove(dir / result_file_name(id));
        fs::remove(dir / report_file_name(id));
    }
}

}  // namespace velmora
