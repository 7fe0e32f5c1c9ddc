// The output writer under failure: a set of files is replaced whole or not at
// all, replaced files keep their permission bits, and a signal or a file-size
// limit during the write leaves no temporary behind. Both kinds of temporary
// are run: the unnamed one (O_TMPFILE, which the test directory's file system
// offers) and the named mkstemp one kept for file systems without it.

#include "output_files.hpp"
#include "signals.hpp"
#include "test_support.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

namespace fs = std::filesystem;

const TempKind kinds[] = {TempKind::unnamed_if_possible, TempKind::named};
const char* kind_name(TempKind k) { return k == TempKind::named ? "named" : "unnamed"; }

std::size_t entries_in(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

OutputFile text_file(const std::string& path, const std::string& text)
{
    return {path, [text](std::FILE* fp) { return std::fputs(text.c_str(), fp) >= 0; }};
}

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs body in a forked child and returns its wait status.
template <class Body>
int in_child(Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
}

}  // namespace

// Nothing is replaced until every file of the set is complete, and a failure
// before the first rename leaves both old files and no temporary.
TEST(OutputFiles, ASetIsReplacedWholeOrNotAtAll)
{
    for (const TempKind kind : kinds) {
        SCOPED_TRACE(kind_name(kind));
        TempDir dir;
        const std::string result = dir / "output0.txt", report = dir / "report0.txt";

        write_files_together(std::vector{text_file(result, "new result\n"), text_file(report, "new report\n")}, kind);
        EXPECT_EQ(read_text(result), "new result\n");
        EXPECT_EQ(read_text(report), "new report\n");
        EXPECT_EQ(entries_in(dir.path), 2u);

        // The second file's write fails: the first, already complete, is not
        // put in place either.
        const auto before = snapshot(dir.path);
        const std::vector<OutputFile> failing{
            text_file(result, "newer result\n"),
            {report, [](std::FILE* fp) { return std::fputs("half", fp) < 0; }}};
        EXPECT_THROW(write_files_together(failing, kind), output_error);
        EXPECT_EQ(snapshot(dir.path), before);

        // A target that is a directory is refused before anything is written.
        fs::remove(report);
        fs::create_directory(report);
        const auto with_dir = snapshot(dir.path);
        try {
            write_files_together(std::vector{text_file(result, "x\n"), text_file(report, "y\n")}, kind);
            ADD_FAILURE() << "no error";
        } catch (const output_error& e) {
            EXPECT_EQ(std::string(e.what()), report + ": cannot replace: Is a directory");
        }
        EXPECT_EQ(snapshot(dir.path), with_dir);
    }
}

// The result is in place when the report's rename fails: the error says so,
// and the report's temporary is gone.
TEST(OutputFiles, ALateRenameFailureSaysWhatWasWritten)
{
    for (const TempKind kind : kinds) {
        SCOPED_TRACE(kind_name(kind));
        TempDir dir;
        const std::string result = dir / "output0.txt", report = dir / "report0.txt";
        write_text(result, "old result\n");
        // The report's target turns into a non-empty directory after the checks,
        // while its temporary is being written, so only its rename can fail.
        const std::vector<OutputFile> files{
            text_file(result, "new result\n"),
            {report, [&](std::FILE* fp) {
                 fs::create_directories(fs::path(report) / "inside");
                 return std::fputs("new report\n", fp) >= 0;
             }}};
        try {
            write_files_together(files, kind);
            ADD_FAILURE() << "no error";
        } catch (const output_error& e) {
            const std::string msg = e.what();
            EXPECT_EQ(msg.rfind(report + ": cannot replace: ", 0), 0u) << msg;
            EXPECT_NE(msg.find("(" + result + " written, " + report + " not)"), std::string::npos) << msg;
        }
        EXPECT_EQ(read_text(result), "new result\n");
        EXPECT_EQ(entries_in(dir.path), 2u);  // the result and the directory
    }
}

TEST(OutputFiles, AReplacedFileKeepsItsPermissionBits)
{
    for (const TempKind kind : kinds) {
        SCOPED_TRACE(kind_name(kind));
        TempDir dir;
        const std::string path = dir / "output0.txt";
        for (const mode_t mode : {0600, 0640, 0444}) {
            write_text(path, "old\n");
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
            write_files_together(std::vector{text_file(path, "new\n")}, kind);
            EXPECT_EQ(mode_of(path), mode);
            EXPECT_EQ(read_text(path), "new\n");
        }
        // A new file gets what a plain create gives.
        const std::string fresh = dir / "fresh.txt";
        write_files_together(std::vector{text_file(fresh, "new\n")}, kind);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(mode_of(fresh), 0666 & ~mask);
    }
}

// A temporary that SIGKILL left (its writer's host and pid in its name) is
// removed by the next write of the same target on the same host once no
// process has that pid; one of a live process, one of another host, those of
// another target and a file that merely looks alike stay.
TEST(OutputFiles, TemporariesOfEndedWritersAreRemovedByTheNextWrite)
{
    for (const TempKind kind : kinds) {
        SCOPED_TRACE(kind_name(kind));
        TempDir dir;
        const std::string path = dir / "output0.txt";
        const int ended = ended_pid();
        const std::string stale = marked_temp("output0.txt", ended);
        const std::vector<std::string> kept = {
            marked_temp("output0.txt", getpid()),
            "output0.txt.tmp.another-host." + std::to_string(ended) + ".Ab3dEf",
            marked_temp("output1.txt", ended),
            marked_temp("output0.txt", ended, "Ab3dE"),
            "output0.txt.Ab3dEf",
        };
        for (const std::string& name : kept)
            write_text(dir / name, "someone's\n");
        write_text(dir / stale, "half of it");
        // The named temporary carries this process's marker while it is written.
        const std::string mine = marked_temp("output0.txt", getpid(), "");
        bool marked = kind != TempKind::named;
        const OutputFile f{path, [&](std::FILE* fp) {
                               for (const auto& e : fs::directory_iterator(dir.path)) {
                                   const std::string name = e.path().filename().string();
                                   marked = marked || (name.rfind(mine, 0) == 0 && name != kept[0]);
                               }
                               return std::fputs("new\n", fp) >= 0;
                           }};
        write_files_together(std::span<const OutputFile>(&f, 1), kind);
        EXPECT_TRUE(marked);
        std::map<std::string, std::string> expected{{"output0.txt", "new\n"}};
        for (const std::string& name : kept)
            expected[name] = "someone's\n";
        EXPECT_EQ(snapshot(dir.path), expected);
    }
}

// SIGINT, SIGTERM or SIGHUP in the middle of a write: the process ends with the
// signal, the old file is intact and no temporary is left. The named temporary
// exists while the write goes on; the unnamed one never appears.
TEST(OutputFiles, ASignalDuringTheWriteLeavesNothingBehind)
{
    for (const TempKind kind : kinds) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(kind_name(kind)) + ", signal " + std::to_string(sig));
            TempDir dir;
            const std::string path = dir / "output0.txt";
            write_text(path, "old\n");
            const int st = in_child([&] {
                install_signal_cleanup();
                const OutputFile f{path, [&](std::FILE* fp) {
                                       std::fputs("half of it", fp);
                                       std::fflush(fp);
                                       const std::size_t expected = kind == TempKind::named ? 2 : 1;
                                       if (entries_in(dir.path) != expected)
                                           _exit(10);
                                       raise(sig);
                                       return true;
                                   }};
                try {
                    write_files_together(std::span<const OutputFile>(&f, 1), kind);
                } catch (...) {
                }
                _exit(11);  // the signal should have ended the process
            });
            ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st);
            EXPECT_EQ(WTERMSIG(st), sig);
            EXPECT_EQ(snapshot(dir.path), (std::map<std::string, std::string>{{"output0.txt", "old\n"}}));
        }
    }
}

// Past a file-size limit the write fails with EFBIG and is reported like any
// other write error, instead of SIGXFSZ killing the process mid-file.
TEST(OutputFiles, AFileSizeLimitIsAWriteError)
{
    for (const TempKind kind : kinds) {
        SCOPED_TRACE(kind_name(kind));
        TempDir dir;
        const std::string path = dir / "output0.txt";
        write_text(path, "old\n");
        const int st = in_child([&] {
            install_signal_cleanup();
            const rlimit lim{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &lim);
            const std::string big(1 << 20, 'x');
            try {
                write_files_together(std::vector{text_file(path, big)}, kind);
            } catch (const output_error& e) {
                _exit(std::string(e.what()) == path + ": write failed: File too large" ? 20 : 21);
            }
            _exit(22);
        });
        ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
        EXPECT_EQ(WEXITSTATUS(st), 20);
        EXPECT_EQ(snapshot(dir.path), (std::map<std::string, std::string>{{"output0.txt", "old\n"}}));
    }
}

// The table refuses what it cannot hold, and frees slots for reuse.
TEST(SignalCleanup, SlotsAreReusedAndOverlongPathsRefused)
{
    std::vector<int> slots;
    for (int k = 0; k < cleanup_slots; ++k)
        slots.push_back(cleanup_add_fsync(1));
    for (const int s : slots)
        EXPECT_GE(s, 0);
    EXPECT_EQ(cleanup_add_unlink("/tmp/x"), -1);
    cleanup_remove(slots.back());
    EXPECT_EQ(cleanup_add_unlink("/tmp/x"), slots.back());
    for (const int s : slots)
        cleanup_remove(s);
    EXPECT_EQ(cleanup_add_unlink(std::string(cleanup_path_max, 'a').c_str()), -1);
    cleanup_remove(-1);
}

}  // namespace velmora
