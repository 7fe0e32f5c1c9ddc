#include "output_files.hpp"

#include "signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Pending {
    std::string path;  // the target
    mode_t mode = 0;   // the bits the finished file gets
    std::string tmp;   // the temporary's name, once it has one
    int slot = -1;     // its registration for removal on a signal
};

// A fresh-name attempt fails only when the name exists; this many in a row
// mean something else is wrong.
constexpr int name_attempts = 100;

std::string directory_of(const std::string& path)
{
    const auto k = path.rfind('/');
    if (k == std::string::npos)
        return ".";
    return k == 0 ? "/" : path.substr(0, k);
}

[[noreturn]] void fail(const std::string& path, const char* what, int e)
{
    throw output_error(path + ": " + what + ": " + std::strerror(e));
}

// A target that cannot be replaced is refused before anything is written.
void check_target(Pending& f)
{
    struct stat st {};
    // lstat: rename replaces a symbolic link itself, whatever it points to.
    if (lstat(f.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        fail(f.path, "cannot replace", EISDIR);
    const std::string dir = directory_of(f.path);
    if (stat(dir.c_str(), &st) != 0)
        fail(f.path, "cannot create", errno);
    if (!S_ISDIR(st.st_mode))
        fail(f.path, "cannot create", ENOTDIR);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        fail(f.path, "cannot create in its directory", errno);

    // An existing file keeps the permission bits its owner gave it.
    if (stat(f.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        f.mode = st.st_mode & 0777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        f.mode = 0666 & ~mask;
    }
}

sigset_t blocked_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    return set;
}

// Gives the temporary a name and registers it for removal, with the signals
// blocked so that no signal can fall between the two.
template <class MakeName>
bool name_and_register(Pending& f, MakeName make)
{
    const sigset_t block = blocked_signals();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &block, &old);
    const bool ok = make();
    const int e = errno;
    if (ok)
        f.slot = cleanup_add_unlink(f.tmp.c_str());
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return ok;
}

int open_named(Pending& f)
{
    int fd = -1;
    f.tmp = f.path + ".XXXXXX";
    if (!name_and_register(f, [&] { return (fd = mkostemp(f.tmp.data(), O_CLOEXEC)) >= 0; })) {
        f.tmp.clear();
        fail(f.path, "cannot create", errno);
    }
    return fd;
}

// A name for the unnamed file that no other file has: "<target>.XXXXXX" with
// six letters drawn from the clock and the process id.
bool link_unnamed(Pending& f, int fd)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::uint64_t h = static_cast<std::uint64_t>(ts.tv_nsec) ^
                      (static_cast<std::uint64_t>(getpid()) << 32) ^
                      static_cast<std::uint64_t>(ts.tv_sec);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = f.path + ".";
        for (int k = 0; k < 6; ++k) {
            h = h * 6364136223846793005ull + 1442695040888963407ull;
            name += letters[(h >> 33) % (sizeof letters - 1)];
        }
        f.tmp = name;
        const bool ok = name_and_register(f, [&] {
            // Through /proc: linkat with AT_EMPTY_PATH needs a capability, so it
            // is only the fallback where /proc is not mounted.
            if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, f.tmp.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
            return errno == ENOENT && linkat(fd, "", AT_FDCWD, f.tmp.c_str(), AT_EMPTY_PATH) == 0;
        });
        if (ok)
            return true;
        if (errno != EEXIST)
            break;
    }
    f.tmp.clear();
    return false;
}

void discard(Pending& f)
{
    if (!f.tmp.empty())
        unlink(f.tmp.c_str());
    cleanup_remove(f.slot);
    f.slot = -1;
    f.tmp.clear();
}

// Writes one file's temporary completely and leaves it named and registered.
void write_temporary(Pending& f, const std::function<bool(std::FILE*)>& write, TempKind kind)
{
    int fd = -1;
    bool unnamed = false;
    if (kind == TempKind::unnamed_if_possible) {
        fd = open(directory_of(f.path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        unnamed = fd >= 0;
    }
    if (!unnamed)
        fd = open_named(f);
    fchmod(fd, f.mode);

    std::FILE* fp = fdopen(fd, "w");
    if (!fp) {
        const int e = errno;
        close(fd);
        discard(f);
        fail(f.path, "cannot write", e);
    }
    errno = 0;
    bool ok = write(fp);
    ok = (std::fflush(fp) == 0) && ok && !std::ferror(fp);
    int e = errno;
    if (ok && unnamed && !link_unnamed(f, fd)) {
        ok = false;
        e = errno;
    }
    if (std::fclose(fp) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        discard(f);
        fail(f.path, "write failed", e ? e : EIO);
    }
}

// The registrations of the temporaries reserve_temp_file handed out, by name.
std::map<std::string, int>& reserved()
{
    static std::map<std::string, int> slots;
    return slots;
}

int take_reservation(const std::string& tmp)
{
    auto& slots = reserved();
    const auto it = slots.find(tmp);
    if (it == slots.end())
        return -1;
    const int slot = it->second;
    slots.erase(it);
    return slot;
}

// The write of a prepared member: it holds the temporary's name and is never called.
struct PreparedTemp {
    std::string tmp;
    bool operator()(std::FILE*) const { return false; }
};

const std::string* prepared_temp(const OutputFile& f)
{
    const auto* p = f.write.target<PreparedTemp>();
    return p ? &p->tmp : nullptr;
}

}  // namespace

OutputFile prepared_output(const std::string& path, const std::string& tmp)
{
    return OutputFile{path, PreparedTemp{tmp}};
}

std::string reserve_temp_file(const std::string& path)
{
    Pending f;
    f.path = path;
    check_target(f);
    const int fd = open_named(f);
    fchmod(fd, f.mode);
    close(fd);
    reserved()[f.tmp] = f.slot;
    return f.tmp;
}

void replace_file(const std::string& tmp, const std::string& path)
{
    const int slot = take_reservation(tmp);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        cleanup_remove(slot);
        fail(path, "cannot replace", e);
    }
    cleanup_remove(slot);
}

void discard_temp_file(const std::string& tmp)
{
    unlink(tmp.c_str());
    cleanup_remove(take_reservation(tmp));
}

void write_files_together(std::span<const OutputFile> files, TempKind kind)
{
    std::vector<Pending> pending(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        pending[k].path = files[k].path;
        if (const std::string* tmp = prepared_temp(files[k])) {
            pending[k].tmp = *tmp;
            pending[k].slot = take_reservation(*tmp);
        }
    }
    try {
        for (Pending& f : pending)
            check_target(f);
        for (std::size_t k = 0; k < files.size(); ++k)
            if (!prepared_temp(files[k]))
                write_temporary(pending[k], files[k].write, kind);
    } catch (...) {
        for (Pending& f : pending)
            discard(f);
        throw;
    }
    for (std::size_t k = 0; k < pending.size(); ++k) {
        Pending& f = pending[k];
        if (std::rename(f.tmp.c_str(), f.path.c_str()) != 0) {
            const int e = errno;
            for (std::size_t j = k; j < pending.size(); ++j)
                discard(pending[j]);
            std::string msg = f.path + ": cannot replace: " + std::strerror(e);
            if (k > 0) {
                msg += " (";
                for (std::size_t j = 0; j < k; ++j)
                    msg += pending[j].path + (j + 1 < k ? ", " : "");
                msg += " written, " + f.path + " not)";
            }
            throw output_error(msg);
        }
        cleanup_remove(f.slot);
        f.slot = -1;
        f.tmp.clear();
    }
}

void write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    const OutputFile one{path, write};
    write_files_together(std::span<const OutputFile>(&one, 1));
}
