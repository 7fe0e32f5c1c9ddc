#include "checkpoint_lock.hpp"

#include "output_files.hpp"
#include "signals.hpp"
#include "text_input.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// 0, or the errno of a lock that could not be taken.
int try_lock(int fd)
{
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
        return 0;
    // Kernels before 3.15 know only the per-process locks.
    if (errno != EINVAL)
        return errno;
#endif
    return fcntl(fd, F_SETLK, &fl) == 0 ? 0 : errno;
}

// "host node3, pid 4711" from the holder's record, if it has written one.
std::string holder_of(int fd)
{
    char buf[300] = {};
    const ssize_t got = pread(fd, buf, sizeof buf - 1, 0);
    char host[256] = {};
    long pid = 0;
    if (got > 0 && std::sscanf(buf, "%255s %ld", host, &pid) == 2)
        return "host " + std::string(host) + ", pid " + std::to_string(pid);
    return "which has not yet recorded its host and pid";
}

bool same_file(int fd, const std::string& path)
{
    struct stat a {}, b {};
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

void record_holder(int fd)
{
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "unknown");
    const std::string rec = std::string(host) + " " + std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, rec.data(), rec.size(), 0) < 0)
        return;  // only a help to whoever finds the lock taken: nothing is lost
}

}  // namespace

void lock_checkpoint(const std::string& checkpoint_path, CheckpointLock& lock)
{
    const std::string path = checkpoint_lock_name(checkpoint_path);
    // The holder may remove the file between our open and our lock; then the
    // name leads elsewhere and we start over. Each round needs another job to
    // end in that gap, so a few rounds suffice.
    for (int round = 0; round < 16; ++round) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            throw output_error(path + ": cannot create: " + std::strerror(errno));
        const int e = try_lock(fd);
        if (e == EAGAIN || e == EACCES) {
            const std::string holder = holder_of(fd);
            close(fd);
            throw input_error(checkpoint_path + ": in use by another job (" + holder +
                              "): two jobs of one id in one directory would record rows "
                              "twice; wait for it to end, or give this job another id or "
                              "directory");
        }
        if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS) {
            // An NFS mount without a lock manager: run, but unguarded.
            std::fprintf(stderr,
                         "%s: warning: this file system offers no locks (%s): a second job of "
                         "this id in this directory would not be refused\n",
                         path.c_str(), std::strerror(e));
        } else if (e != 0) {
            close(fd);
            throw output_error(path + ": cannot lock: " + std::strerror(e));
        }
        if (e != 0 || same_file(fd, path)) {
            record_holder(fd);
            lock.path = path;
            lock.fd = fd;
            lock.signal_slot = cleanup_add_unlink(path.c_str());
            return;
        }
        close(fd);
    }
    throw output_error(path + ": cannot lock: it is removed and made again as fast as it is opened");
}

void unlock_checkpoint(CheckpointLock& lock)
{
    if (lock.fd < 0)
        return;
    cleanup_remove(lock.signal_slot);
    // Removed while still held: a job that opened it meanwhile finds the name gone.
    unlink(lock.path.c_str());
    close(lock.fd);
    lock.fd = -1;
    lock.signal_slot = -1;
}

}  // namespace velmora
