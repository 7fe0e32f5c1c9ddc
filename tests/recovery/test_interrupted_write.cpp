// Velmora_Recovery interrupted while it writes a large result: SIGINT, SIGTERM
// or SIGHUP end it with that signal, the older result stays as it was and no
// temporary is left; a file-size limit makes the write fail with status 2
// instead of killing the program.

#include "test_problem.hpp"
#include "test_support.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora {

namespace {

namespace fs = std::filesystem;
const std::string bin = VELMORA_RECOVERY_BIN;

// n unknowns and no pattern, t_max = 0: the program reads, skips the solve and
// spends its time writing 2n lines (about 39 bytes an entry, 117 MB for n = 3e6,
// long enough to be caught in the middle).
std::string large_result_problem(int n)
{
    // Density 0: no pattern.
    Problem pb = simulate_recovery(1, n, 1.0, 0, 1, 1, 0.0).pb;
    pb.s.t_max = 0;
    return problem_text(Layout::recovery, pb);
}

pid_t start_quietly(const std::vector<std::string>& argv, const std::string& cwd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        exec_in(argv, cwd);
    }
    return pid;
}

}  // namespace

TEST(InterruptedWrite, ASignalLeavesTheOldResultAndNothingElse)
{
    TempDir dir;
    write_text(dir / "input7.txt", large_result_problem(3'000'000));
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        write_text(dir / "output7.txt", "older result\n");
        const auto before = snapshot(dir.path);
        const pid_t pid = start_quietly({bin, "7", "--seed", "1"}, dir.path.string());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60) * time_allowance;
        bool caught = false;
        int st = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (writes_into(pid, dir.path.string(), "input7.txt")) {
                caught = kill(pid, sig) == 0;
                break;
            }
            if (waitpid(pid, &st, WNOHANG) == pid)
                break;
            usleep(1000);
        }
        if (!caught) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            FAIL() << "the write was not caught under way";
        }
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st);
        EXPECT_EQ(WTERMSIG(st), sig);
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

TEST(InterruptedWrite, AFileSizeLimitIsAnIOError)
{
    TempDir dir;
    write_text(dir / "input7.txt", large_result_problem(1000));
    write_text(dir / "output7.txt", "older result\n");
    write_text(dir / "report7.txt", "older report\n");
    const auto before = snapshot(dir.path);
    // ulimit -f counts 512-byte blocks in dash, 1024-byte blocks in bash: 8 of
    // either is far below the 39 kB result.
    const RunResult r =
        run_program({"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" 7 --seed 1 --report", bin},
                    dir.path.string());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("output7.txt: write failed: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir.path), before);
}

}  // namespace velmora
