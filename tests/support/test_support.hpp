#pragma once
// Helpers shared by the tests: a private working directory per test, file
// contents, and running a program as a real process.

// 1 in a build under AddressSanitizer, for tests whose sizes or bounds depend on
// its slowdown. GCC says __SANITIZE_ADDRESS__; clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_ASAN 1
#endif
#endif
#ifndef VELMORA_TEST_ASAN
#define VELMORA_TEST_ASAN 0
#endif

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora {

// A fresh directory under the system temporary directory, removed on exit, so
// tests that write files can run in parallel.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

std::string read_text(const std::string& path);

// What a directory holds: each entry's name and its bytes ("<dir>" for a
// directory). Equal snapshots before and after a run mean nothing was
// written, renamed into place or left half-made.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);
void write_text(const std::string& path, const std::string& text);

// The arguments as a trace shows them: "[7][--seed][1]".
std::string args_label(const std::vector<std::string>& args);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// How many times longer a program may run here than in a plain build. The
// sanitizer's build is many times slower, and more so on a small CI machine
// that runs the suite in parallel; a hang still ends as a failure, only later.
inline constexpr double time_allowance = VELMORA_TEST_ASAN ? 5.0 : 1.0;

// Runs argv[0] with the given arguments in directory cwd, waiting at most
// timeout_s · time_allowance seconds (then kills the process group and reports
// status -1).
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      double timeout_s = 60);

// In a forked child: changes to cwd and replaces the process with argv (exit
// status 126 when cwd cannot be entered, 127 when argv[0] cannot be run).
[[noreturn]] void exec_in(const std::vector<std::string>& argv, const std::string& cwd);

// mpirun with the flags a shared test machine needs: --oversubscribe always,
// --allow-run-as-root only when running as root.
std::vector<std::string> mpirun_prefix(int np);

// The lines of text that start with start.
std::ptrdiff_t lines_starting(const std::string& text, const std::string& start);

// The pid of a process that has ended: a child forked, ended and reaped here
// (the kernel hands a pid out again only after the whole range has gone round).
int ended_pid();

// The temporary a writer on this host with process id pid makes for target:
// "<target>.tmp.<host>.<pid>.<letters>".
std::string marked_temp(const std::string& target, long pid, const std::string& letters = "Ab3dEf");

// Whether process pid holds a file open in directory dir other than the one
// named except: a temporary being written (a named one, or an unnamed
// O_TMPFILE one, which /proc shows as "dir/#inode (deleted)").
bool writes_into(int pid, const std::string& dir, const std::string& except);

// A named pipe made at path and a child that writes text into it once a
// reader opens it (and ends when the reader closes it): a file whose length
// bounds nothing. Returns the writer's pid, for end_pipe_writer, or -1 when
// the pipe cannot be made.
int pipe_writer(const std::string& path, const std::string& text);
void end_pipe_writer(int pid);

}  // namespace velmora
