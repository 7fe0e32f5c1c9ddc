/*
 * Gives the tests scratch directories, whole-file reads and writes, child processes run under a
 * time limit, and probes of what another process holds open. run_program is the centre: it forks,
 * lets exec_in turn the child into the program, and collects both output streams through pipes
 * until they close or time runs out. Children are tied to their callers by pid, so one from
 * pipe_writer has to be handed to end_pipe_writer to be reaped, while ended_pid reaps its own.
 */
#include "test_support.hpp"

#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora {

TempDir::TempDir()
{
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
    // final name is read back from the same string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string read_text(const std::string& path)
{
    // Binary mode keeps every byte as stored. A file that cannot be opened reads as empty text.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> s;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        s[e.path().filename().string()] = e.is_directory() ? "<dir>" : read_text(e.path().string());
    return s;
}

std::string args_label(const std::vector<std::string>& args)
{
    std::string label;
    for (const auto& a : args)
        label += "[" + a + "]";
    return label;
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

void exec_in(const std::vector<std::string>& argv, const std::string& cwd)
{
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    // No program under test reads stdin, but mpirun forwards it to rank 0: a
    // test's stdin left open could reach a rank that has already ended, and
    // mpirun would die of SIGPIPE writing it there.
    if (const int in = open("/dev/null", O_RDONLY); in >= 0) {
        dup2(in, 0);
        close(in);
    }
    // The pointers refer into argv's strings, which stay alive until the process image is
    // replaced. execvp finds the end of the list by the null pointer.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be flushed twice.
    _exit(127);
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd, double timeout_s)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own lets the timeout's kill reach whatever the program starts, such as
        // mpirun's ranks, and not the test itself.
        setpgid(0, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        exec_in(argv, cwd);
    }
    // Set in the parent as well as in the child: whichever runs first, the group exists before
    // kill(-pid) can need it.
    setpgid(pid, pid);
    // The parent's copies of the write ends must go, or read would never report end of file after
    // the child ends.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult res;
    // Both pipes are watched together: a child blocked on a full stderr pipe would hang if only
    // stdout were being drained.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s * time_allowance);
    bool timed_out = false;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < 2; ++k) {
            // poll skips a negative descriptor and sets its revents to 0, so a stream already
            // finished is passed over here.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t got = read(fds[k].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            } else {
                (k == 0 ? res.out : res.err).append(buf, static_cast<std::size_t>(got));
            }
        }
    }
    // The kill comes before waitpid, which would otherwise wait for a program that is still
    // hanging.
    if (timed_out)
        kill(-pid, SIGKILL);
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    // The timeout is tested first, since the SIGKILL sent above would otherwise show as 128 + 9 =
    // 137.
    if (timed_out)
        res.status = -1;
    else if (WIFEXITED(st))
        res.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        res.status = 128 + WTERMSIG(st);
    return res;
}

std::vector<std::string> mpirun_prefix(int np)
{
    std::vector<std::string> v = {"mpirun", "--oversubscribe"};
    if (geteuid() == 0)
        v.push_back("--allow-run-as-root");
    v.push_back("-np");
    v.push_back(std::to_string(np));
    return v;
}

bool writes_into(int pid, const std::string& dir, const std::string& except)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // The links in /proc hold resolved paths, so dir is resolved too. The closing slash keeps
    // /tmp/a from matching a file in /tmp/ab.
    const std::string canonical = std::filesystem::weakly_canonical(dir).string() + "/";
    const std::string skip = canonical + except;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
        // A descriptor may be closed between the listing and this read; its link then fails to
        // resolve and is skipped.
        std::error_code lec;
        const std::string target = std::filesystem::read_symlink(e.path(), lec).string();
        if (!lec && target.rfind(canonical, 0) == 0 && target != skip)
            return true;
    }
    return false;
}

int ended_pid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int st = 0;
    // Reaping matters: an unreaped child would remain as a zombie and its pid would still count as
    // existing.
    waitpid(pid, &st, 0);
    return pid;
}

std::string marked_temp(const std::string& target, long pid, const std::string& letters)
{
    // One byte beyond the length given to gethostname stays zero, so the name is terminated even
    // when it is cut short.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    return target + ".tmp." + host + "." + std::to_string(pid) + "." + letters;
}

std::ptrdiff_t lines_starting(const std::string& text, const std::string& start)
{
    std::istringstream is(text);
    std::ptrdiff_t k = 0;
    for (std::string line; std::getline(is, line);)
        k += line.rfind(start, 0) == 0 ? 1 : 0;
    return k;
}

int pipe_writer(const std::string& path, const std::string& text)
{
    if (mkfifo(path.c_str(), 0600) != 0)
        return -1;
    const pid_t writer = fork();
    if (writer == 0) {
        // Blocks until the reader opens the pipe.
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (f) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        _exit(0);
    }
    return writer;
}

void end_pipe_writer(int pid)
{
    // The -1 of a failed pipe_writer must stop here, because kill(-1, ...) signals every process
    // the user may signal.
    if (pid <= 0)
        return;
    // A writer whose pipe was never opened for reading is still blocked in fopen, so waiting
    // without the kill would not return.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace velmora
