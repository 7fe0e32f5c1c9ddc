// Velmora_Calibration under faults that strike a running job: a worker killed
// with SIGKILL, a worker's rank whose problem file cannot be read, ranks whose
// copies of the problem differ, and a signal while the master writes. Every
// way the job must end by itself with a non-zero status, leave no process
// behind, and leave every working directory exactly as it found it: no result,
// no temporary file, and an older result of the same identifier untouched.

#include "common.hpp"
#include "h5_problem_file.hpp"
#include "test_problem.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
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
const std::string id = "7";

// How long a faulted job may take to end, launch included: a fault must never leave
// the ranks waiting. A hang guard, so generous for a loaded machine.
constexpr std::chrono::seconds job_bound{static_cast<long>(60 * time_allowance)};

// With eps = 0 no sweep meets the stopping test, so every row runs all t_max
// sweeps: over half an hour a row for n = 16 on a current core, far beyond
// job_bound. A job that finished its rows or hung instead of ending would be
// caught by the bound, not mistaken for a clean abort.
constexpr int slow_t_max = 100'000'000;
constexpr int n_unknowns = 16;

const std::string older_result = "older result, not to be touched\n";
const std::string older_report = "older report, not to be touched\n";

// A problem of the simulator's in the calibration layout: m rows of n_unknowns
// sparse unknowns and p probes, noise of variance delta, and settings under
// which every row runs all slow_t_max sweeps (eps = 0).
Problem slow_calibration(int m, int p, double delta = 0.01)
{
    Problem pb = simulate_calibration(m, n_unknowns, p, 1.0 / n_unknowns, delta, 424242).pb;
    pb.s.t_max = slow_t_max;
    pb.s.eps = 0;
    pb.s.vnf = 1;
    return pb;
}

// m rows and p = 4n probes; a row listed in nan_rows gets a NaN magnitude, so
// its solve ends in "fail" after one sweep instead of running for minutes.
std::string slow_problem(int m, const std::vector<int>& nan_rows = {})
{
    Problem pb = slow_calibration(m, 4 * n_unknowns);
    for (const int k : nan_rows)
        pb.y[static_cast<std::size_t>(pb.p * k + 5)] = NAN;
    return problem_text(Layout::calibration, pb);
}

std::string link_target(const std::string& path)
{
    std::error_code ec;
    const fs::path t = fs::read_symlink(path, ec);
    return ec ? std::string() : t.string();
}

// Processes of the calibration binary whose working directory lies under
// root: only this test starts those, so they are the job's ranks. Zombies and
// processes that vanish mid-scan have no readable exe or cwd and are skipped.
std::vector<pid_t> calibration_processes(const fs::path& root)
{
    const std::string exe = fs::canonical(calibration_bin).string();
    const std::string under = fs::canonical(root).string() + "/";
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string proc = e.path().string();
        if (link_target(proc + "/exe") != exe)
            continue;
        if ((link_target(proc + "/cwd") + "/").rfind(under, 0) != 0)
            continue;
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Open MPI hands every process its rank in OMPI_COMM_WORLD_RANK.
std::optional<int> world_rank(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string key = "OMPI_COMM_WORLD_RANK=";
    for (std::string var; std::getline(f, var, '\0');)
        if (var.rfind(key, 0) == 0)
            return std::stoi(var.substr(key.size()));
    return std::nullopt;
}

void pause_briefly()
{
    const timespec ts{0, 20'000'000};
    nanosleep(&ts, nullptr);
}

// For watching what lasts a fraction of a second.
void pause_a_moment()
{
    const timespec ts{0, 1'000'000};
    nanosleep(&ts, nullptr);
}

// An mpirun started in the background, its output going to files in a
// directory of its own so that the job's working directories hold only what
// the job itself leaves there.
class Job {
public:
    Job(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& root,
        std::chrono::seconds bound = job_bound)
        : root_(root), start_(Clock::now()), bound_(bound)
    {
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open((logs_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((logs_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                _exit(126);
            exec_in(argv, cwd.string());
        }
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job()
    {
        if (!status_)
            end_everything();
    }

    Clock::time_point deadline() const { return start_ + bound_; }
    std::chrono::seconds bound() const { return bound_; }
    void signal_launcher(int sig) { kill(pid_, sig); }
    std::string out() const { return read_text((logs_ / "out").string()); }
    std::string err() const { return read_text((logs_ / "err").string()); }

    // Waits until the job's standard output satisfies ready; false if the job
    // ended or the bound passed first.
    template <class Ready>
    bool wait_for_output(Ready ready)
    {
        while (Clock::now() < deadline() && !exited())
            if (ready(out()))
                return true;
            else
                pause_briefly();
        return false;
    }

    // The pid of the given rank, once it is running.
    std::optional<pid_t> find_rank(int rank)
    {
        while (Clock::now() < deadline() && !exited()) {
            for (const pid_t pid : calibration_processes(root_))
                if (world_rank(pid) == rank)
                    return pid;
            pause_briefly();
        }
        return std::nullopt;
    }

    // mpirun's exit status (128 + signal if it was killed), or nullopt when it
    // was still running at the bound; then the whole job is ended here.
    std::optional<int> wait()
    {
        while (!exited() && Clock::now() < deadline())
            pause_briefly();
        if (!status_)
            end_everything();
        return status_;
    }

private:
    bool exited()
    {
        if (status_)
            return true;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_)
            return false;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
    }

    // Open MPI puts each rank in a process group of its own, so ending
    // mpirun's group would orphan them: every rank is ended by its pid.
    void end_everything()
    {
        for (const pid_t pid : calibration_processes(root_))
            kill(pid, SIGKILL);
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }

    TempDir logs_dir_;
    fs::path logs_ = logs_dir_.path;
    fs::path root_;
    Clock::time_point start_;
    std::chrono::seconds bound_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// One rank group of an MPMD launch: count processes started in wdir.
struct Group {
    int count;
    fs::path wdir;
    std::vector<std::string> extra = {};  // arguments after the common ones
};

std::vector<std::string> mpmd_command(const std::vector<Group>& groups,
                                      const std::vector<std::string>& args)
{
    std::vector<std::string> argv;
    for (const auto& g : groups) {
        if (argv.empty()) {
            argv = mpirun_prefix(g.count);
        } else {
            argv.insert(argv.end(), {":", "-np", std::to_string(g.count)});
        }
        argv.insert(argv.end(), {"--wdir", g.wdir.string(), calibration_bin});
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), g.extra.begin(), g.extra.end());
    }
    return argv;
}

// One working directory per group, root/rank-group-<k>, holding what
// put_input puts at its problem file's path and an older result; what each
// holds then goes into before.
std::vector<Group> rank_groups(const fs::path& root, const std::vector<int>& counts,
                               std::map<fs::path, std::map<std::string, std::string>>& before,
                               const std::function<void(std::size_t, const std::string&)>& put_input)
{
    std::vector<Group> groups;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const fs::path wdir = root / ("rank-group-" + std::to_string(k));
        fs::create_directory(wdir);
        put_input(k, (wdir / problem_file_name(id)).string());
        write_text((wdir / result_file_name(id)).string(), older_result);
        groups.push_back({counts[k], wdir});
        before[wdir] = snapshot(wdir);
    }
    return groups;
}

std::ptrdiff_t count_lines(const std::string& text, const std::string& line)
{
    std::istringstream is(text);
    std::ptrdiff_t k = 0;
    for (std::string l; std::getline(is, l);)
        k += l == line ? 1 : 0;
    return k;
}

// The checks every faulted job must pass once mpirun has returned.
void expect_clean_end(const Job& job, std::optional<int> status, const fs::path& root,
                      const std::map<fs::path, std::map<std::string, std::string>>& before)
{
    ASSERT_TRUE(status.has_value()) << "the job was still running after " << job.bound().count()
                                    << " s\nstdout:\n" << job.out() << "\nstderr:\n" << job.err();
    EXPECT_NE(*status, exit_ok) << job.err();
    EXPECT_EQ(calibration_processes(root), std::vector<pid_t>{}) << "ranks outlived mpirun";
    for (const auto& [dir, files] : before) {
        SCOPED_TRACE("working directory " + dir.filename().string());
        EXPECT_EQ(snapshot(dir), files);
        EXPECT_EQ(read_text((dir / result_file_name(id)).string()), older_result);
    }
}

}  // namespace

// A worker killed in the middle of its rows: Open MPI's launcher notices the
// abnormal end and tears the whole job down, whatever the master is doing, so
// the master never writes a matrix with a block missing.
TEST(CalibrationFaults, KilledWorkerEndsTheJobAndWritesNothing)
{
    struct Case {
        const char* what;
        int np;
        int rows;
        std::vector<int> quick_rows;  // end in "fail" at once
        int victim;                   // rank killed
        bool report;
    };
    // Blocks: 4 rows on 2 processes are 0-1 and 2-3; 6 rows on 3 are 0-1, 2-3, 4-5.
    const Case cases[] = {
        {"the master busy with its own rows", 2, 4, {}, 1, false},
        {"the last worker, with --report", 3, 6, {}, 2, true},
        // The master has solved its block and holds rank 2's: it is waiting in the
        // receive for rank 1 when rank 1 dies, and rank 2, done, waits for the end.
        {"the master waiting, another worker's rows in", 3, 6, {0, 1, 4, 5}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        write_text(root / problem_file_name(id), slow_problem(c.rows, c.quick_rows));
        write_text(root / result_file_name(id), older_result);
        write_text(root / report_file_name(id), older_report);
        const auto before = snapshot(root.path);

        std::vector<std::string> argv = mpirun_prefix(c.np);
        argv.insert(argv.end(), {calibration_bin, id, "--seed", "1"});
        if (c.report)
            argv.push_back("--report");
        Job job(argv, root.path, root.path);

        // The master prints its start-up lines just before it sends the blocks, and
        // each quick row prints "fail" when solved: past that point the victim is
        // receiving or solving its rows and every quick row is done.
        const auto quick = static_cast<std::ptrdiff_t>(c.quick_rows.size());
        const bool running = job.wait_for_output([&](const std::string& out) {
            return out.find("Average rows per processor") != std::string::npos &&
                   count_lines(out, "fail") == quick;
        });
        ASSERT_TRUE(running) << "stdout:\n" << job.out() << "\nstderr:\n" << job.err();
        const std::optional<pid_t> victim = job.find_rank(c.victim);
        ASSERT_TRUE(victim.has_value()) << "no process of rank " << c.victim;
        ASSERT_EQ(kill(*victim, SIGKILL), 0) << std::strerror(errno);

        const std::optional<int> status = job.wait();
        expect_clean_end(job, status, root.path, {{root.path, before}});
    }
}

// A rank whose problem file is a directory (a file root could still read, so a
// directory stands for "unreadable") ends the job with status 2 and says so,
// while the others read theirs and the master is already solving or waiting.
TEST(CalibrationFaults, UnreadableFileOnOneRankEndsTheJobWithStatus2)
{
    struct Case {
        const char* what;
        std::vector<int> groups;  // ranks per working directory, in rank order
        int bad_group;            // whose working directory holds the directory
    };
    const Case cases[] = {
        {"the last worker (rank 2 of 3)", {2, 1}, 1},
        {"a middle worker (rank 1 of 3)", {1, 1, 1}, 1},
        {"the master, its workers waiting for rows", {1, 2}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        std::map<fs::path, std::map<std::string, std::string>> before;
        const std::vector<Group> groups =
            rank_groups(root.path, c.groups, before, [&](std::size_t k, const std::string& input) {
                if (static_cast<int>(k) == c.bad_group)
                    fs::create_directory(input);
                else
                    write_text(input, slow_problem(6));
            });

        Job job(mpmd_command(groups, {id, "--seed", "1"}), root.path, root.path);
        const std::optional<int> status = job.wait();
        expect_clean_end(job, status, root.path, before);
        if (status) {
            EXPECT_EQ(*status, exit_input);
            EXPECT_NE(job.err().find(problem_file_name(id) + ": cannot open: is a directory"),
                      std::string::npos)
                << job.err();
        }
    }
}

namespace {

// slow_calibration(m, p, delta) with every row index of the pattern moved by
// shift (mod p): two shifts give patterns of the same sizes and nnz that
// differ only in where the ones are. Every row runs for minutes, so a job that
// took differing copies for the same problem would run past job_bound.
std::string problem_of(int m, int p, int shift, double delta = 0.01)
{
    Problem pb = slow_calibration(m, p, delta);
    for (int i = 0; i < pb.n; ++i) {
        const auto first = pb.ir.begin() + pb.jc[i], last = pb.ir.begin() + pb.jc[i + 1];
        for (auto it = first; it != last; ++it)
            *it = (*it + shift) % p;
        std::sort(first, last);
    }
    return problem_text(Layout::calibration, pb);
}

}  // namespace

// Ranks whose copies of the problem file differ (node-local copies, a file
// replaced while the job starts) or their options must not solve, hang or
// overrun a buffer: the job ends at once with status 2, one line naming the
// file and the first difference, and nothing written in any working directory.
TEST(CalibrationFaults, RanksThatDisagreeEndTheJobAtOnce)
{
    struct Case {
        const char* what;
        std::vector<int> groups;  // ranks per working directory, in rank order
        std::string first, other; // the problem in group 0, and in every later group
        const char* message;
        std::vector<std::string> other_args = {};  // options of every later group
        int status = exit_input;
    };
    const Case cases[] = {
        {"another p", {1, 1}, problem_of(6, 64, 0), problem_of(6, 48, 0),
         "input7.txt: p = 48 on rank 1, 64 on rank 0"},
        {"the same sizes, another pattern", {1, 1}, problem_of(6, 64, 0), problem_of(6, 64, 1),
         "input7.txt: pattern differs from rank 0's on rank 1"},
        {"another m", {1, 1}, problem_of(6, 64, 0), problem_of(9, 64, 0),
         "input7.txt: m = 9 on rank 1, 6 on rank 0"},
        {"another setting, on the last of three ranks", {2, 1}, problem_of(6, 64, 0),
         problem_of(6, 64, 0, 0.02), "input7.txt: delta = 0.02 on rank 2, 0.01 on rank 0"},
        {"more ranks than rows: a rank without rows differs", {2, 1}, problem_of(2, 64, 0),
         problem_of(2, 64, 3), "input7.txt: pattern differs from rank 0's on rank 2"},
        // An MPMD launch can give ranks other options: the same file, other tries.
        {"another --tries", {1, 1}, problem_of(6, 64, 0), problem_of(6, 64, 0),
         "command line: --tries = 3 on rank 1, 1 on rank 0", {"--tries", "3"}},
        {"--normalize on rank 1 only", {1, 1}, problem_of(6, 64, 0), problem_of(6, 64, 0),
         "command line: --normalize given on rank 1, absent on rank 0", {"--normalize"}},
        // The last rank cannot parse its arguments (--seed given twice) and
        // leaves at once: the others must not wait for it. Status 1.
        {"arguments only the last rank refuses", {2, 1}, problem_of(6, 64, 0), problem_of(6, 64, 0),
         "command line: rank 2 cannot use its arguments (status 1) where rank 0 can",
         {"--seed", "2"}, exit_usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        std::map<fs::path, std::map<std::string, std::string>> before;
        std::vector<Group> groups =
            rank_groups(root.path, c.groups, before, [&](std::size_t k, const std::string& input) {
                write_text(input, k == 0 ? c.first : c.other);
            });
        for (std::size_t k = 1; k < groups.size(); ++k)
            groups[k].extra = c.other_args;

        Job job(mpmd_command(groups, {id, "--seed", "1", "--report"}), root.path, root.path);
        const std::optional<int> status = job.wait();
        expect_clean_end(job, status, root.path, before);
        if (status) {
            EXPECT_EQ(*status, c.status);
            EXPECT_NE(job.err().find(c.message), std::string::npos) << job.err();
        }
    }
}

// HDF5 files are opened and created by all ranks together, so ranks that
// name other files would wait in each other's collectives for ever: an MPMD
// launch that gives them other identifiers, or starts them in other working
// directories (identical copies in each). The job ends at once with status 2
// and one line, and writes nothing anywhere.
TEST(CalibrationFaults, H5RanksOnOtherFilesEndTheJobAtOnce)
{
    struct Case {
        const char* what;
        bool other_directory;  // rank 1 in a directory of its own, else beside rank 0
        std::string other_id;  // rank 1's identifier
        std::string message;
    };
    const Case cases[] = {
        {"another identifier, one directory", false, "8",
         "command line: identifier 8 on rank 1, 7 on rank 0"},
        {"the same identifier, identical copies in two directories", true, id,
         "output7.h5: rank 1 writes into "},
    };
    const Problem pb = slow_calibration(6, 4 * n_unknowns);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        std::map<fs::path, std::map<std::string, std::string>> before;
        const auto put = [&](const fs::path& dir, const std::string& name) {
            write_h5_problem_file((dir / problem_file_name(name, FileFormat::h5)).string(),
                                  Layout::calibration, pb);
            write_text((dir / result_file_name(name, FileFormat::h5)).string(), older_result);
        };
        std::vector<Group> groups;
        if (c.other_directory) {
            groups = rank_groups(root.path, {1, 1}, before,
                                 [&](std::size_t, const std::string& input) {
                                     put(fs::path(input).parent_path(), id);
                                 });
            for (auto& [dir, files] : before)
                files = snapshot(dir);
        } else {
            for (const std::string& name : {id, c.other_id})
                put(root.path, name);
            write_text(root / result_file_name(id), older_result);
            groups = {{1, root.path}, {1, root.path}};
            before[root.path] = snapshot(root.path);
        }
        groups[0].extra = {id};
        groups[1].extra = {c.other_id};

        Job job(mpmd_command(groups, {"--seed", "1", "--format", "h5"}), root.path, root.path);
        const std::optional<int> status = job.wait();
        expect_clean_end(job, status, root.path, before);
        if (status) {
            EXPECT_EQ(*status, exit_input);
            EXPECT_EQ(lines_starting(job.err(), c.message), 1) << job.err();
        }
    }
}

// SIGINT, SIGTERM or SIGHUP while the master writes a large result, sent to
// the master itself or to mpirun (which passes it on to the ranks): the job
// ends non-zero and the directory holds exactly what it held before.
TEST(CalibrationFaults, ASignalDuringTheMastersWriteLeavesTheOldResult)
{
    // No pattern and t_max = 0: the rows are solved at once and the master
    // spends its time writing 2 m n lines, about 58 MB (a few tenths of a
    // second) a row. A signal sent to the master lands at once. mpirun passes
    // one on only a second later, so that case writes 6 rows (350 MB), and
    // should the write still end first (a fast machine), 4 times as many.
    struct Case {
        const char* what;
        bool to_launcher;
        int sig;
        int m;
    };
    const Case cases[] = {
        {"SIGTERM to the master", false, SIGTERM, 1},
        {"SIGHUP to the master", false, SIGHUP, 1},
        {"SIGINT to mpirun", true, SIGINT, 6},
    };
    // Reading, drawing and writing this much takes several times longer in the
    // sanitizer build on a loaded machine than the usual bound allows.
    constexpr std::chrono::seconds large_job_bound{4 * job_bound};
    const int n = 1'500'000;

    TempDir root;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int m = c.m, attempts = c.to_launcher ? 2 : 1; attempts > 0; m *= 4, --attempts) {
            std::ostringstream text;
            text << m << ' ' << n << " 1 0\n0.01 0.5 0 1 0 1e-8 0 0 1\n";
            for (int i = 0; i <= n; ++i)
                text << "0 ";
            text << '\n';
            for (int k = 0; k < m; ++k)
                text << "1.0 ";
            text << '\n';
            write_text(root / problem_file_name(id), text.str());
            write_text(root / result_file_name(id), older_result);
            const auto before = snapshot(root.path);
            std::vector<std::string> argv = mpirun_prefix(2);
            argv.insert(argv.end(), {calibration_bin, id, "--seed", "1"});
            Job job(argv, root.path, root.path, large_job_bound);
            const std::optional<pid_t> master = job.find_rank(0);
            ASSERT_TRUE(master.has_value());
            bool caught = false;
            while (!caught && Clock::now() < job.deadline())
                if (writes_into(*master, root.path.string(), problem_file_name(id)))
                    caught = true;
                else
                    pause_a_moment();
            ASSERT_TRUE(caught) << "the write was not caught under way";
            if (c.to_launcher)
                job.signal_launcher(c.sig);
            else
                kill(*master, c.sig);
            const std::optional<int> status = job.wait();
            const bool written = read_text(root / result_file_name(id)) != older_result;
            if (status && written && attempts > 1)
                continue;
            expect_clean_end(job, status, root.path, {{root.path, before}});
            break;
        }
    }
}

}  // namespace velmora
