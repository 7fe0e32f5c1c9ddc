#include "output_files.hpp"

#include "signals.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora {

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

std::string base_of(const std::string& path)
{
    const auto k = path.rfind('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

std::string host_name()
{
    char h[HOST_NAME_MAX + 1] = {};
    if (gethostname(h, sizeof h - 1) != 0)
        return "";
    return h;
}

// The random part of a temporary's name: six of mkstemp's letters.
constexpr std::size_t random_letters = 6;
constexpr char temp_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The start of every temporary of path made here: "<path>.tmp.<host>.<pid>.",
// followed by the random letters. Where the marker would push the name past
// the file-name limit (identifiers near their longest), it is "<path>." alone
// and the temporary cannot be told from a stranger's file, so it is never
// removed as stale.
std::string temp_prefix(const std::string& path)
{
    const std::string host = host_name();
    std::string marked = path + ".tmp." + host + "." + std::to_string(getpid()) + ".";
    if (host.empty() || base_of(marked).size() + random_letters > NAME_MAX)
        return path + ".";
    return marked;
}

bool all_of(const std::string& s, const char* set)
{
    return !s.empty() && s.find_first_not_of(set) == std::string::npos;
}

// Removes the temporaries of path that a process of this host left when it
// was killed: marked with this host's name and a pid no process has. Those of
// a live process (a job still writing), of another host (whose processes this
// one cannot see) and every other file stay.
void remove_stale_temps(const std::string& path, const std::string& dir)
{
    const std::string host = host_name();
    if (host.empty())
        return;
    const std::string start = base_of(path) + ".tmp." + host + ".";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d)) {
        // "<start><pid>.<letters>"
        const std::string name = e->d_name;
        const std::size_t tail = random_letters + 1;
        if (name.size() <= start.size() + tail || name.compare(0, start.size(), start) != 0)
            continue;
        const std::string pid = name.substr(start.size(), name.size() - start.size() - tail);
        const std::string letters = name.substr(name.size() - random_letters);
        if (name[name.size() - tail] != '.' || !all_of(pid, "0123456789") || pid.size() > 9 ||
            !all_of(letters, temp_letters))
            continue;
        // ESRCH only: EPERM is a live process of another user.
        if (kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH)
            stale.push_back(dir + "/" + name);
    }
    closedir(d);
    for (const std::string& s : stale)
        unlink(s.c_str());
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
    remove_stale_temps(f.path, dir);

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
    f.tmp = temp_prefix(f.path) + std::string(random_letters, 'X');
    if (!name_and_register(f, [&] { return (fd = mkostemp(f.tmp.data(), O_CLOEXEC)) >= 0; })) {
        f.tmp.clear();
        fail(f.path, "cannot create", errno);
    }
    return fd;
}

// A name for the unnamed file that no other file has: the temporaries' prefix
// and six letters drawn from the clock and the process id.
bool link_unnamed(Pending& f, int fd)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::uint64_t h = static_cast<std::uint64_t>(ts.tv_nsec) ^
                      (static_cast<std::uint64_t>(getpid()) << 32) ^
                      static_cast<std::uint64_t>(ts.tv_sec);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const std::string prefix = temp_prefix(f.path);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = prefix;
        for (std::size_t k = 0; k < random_letters; ++k) {
            h = h * 6364136223846793005ull + 1442695040888963407ull;
            name += temp_letters[(h >> 33) % (sizeof temp_letters - 1)];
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

std::string naming_target(const std::string& what, const std::string& tmp, const std::string& path)
{
    if (!tmp.empty() && what.rfind(tmp, 0) == 0)
        return path + what.substr(tmp.size());
    return what;
}

void reserve_file_space(const std::string& tmp, std::uint64_t bytes, const std::string& path)
{
    if (bytes == 0)
        return;
    const int fd = open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail(path, "cannot write", errno);
    // Where the file system cannot allocate ahead (NFS v3), the C library
    // writes a byte into every block.
    const int e = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    close(fd);
    if (e != 0)
        fail(path, "write failed", e);
}

void settle_file(const std::string& tmp, std::uint64_t bytes, const std::string& path)
{
    const int fd = open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(path, "write failed", errno);
    struct stat st {};
    int e = 0;
    if (fsync(fd) != 0 || fstat(fd, &st) != 0)
        e = errno;
    close(fd);
    if (e)
        fail(path, "write failed", e);
    if (static_cast<std::uint64_t>(st.st_size) < bytes)
        throw output_error(path + ": write failed: " + std::to_string(st.st_size) + " of " +
                           std::to_string(bytes) + " bytes reached the disk");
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

}  // namespace velmora
