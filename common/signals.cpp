#include "signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace velmora {

namespace {

enum SlotKind : int { slot_free = 0, slot_unlink = 1, slot_fsync = 2 };

// A slot's kind is written last when it is filled and first when it is
// emptied, with the signals blocked in between, so the handler never sees a
// half-made entry.
struct Slot {
    volatile std::sig_atomic_t kind = slot_free;
    int fd = -1;
    char path[cleanup_path_max] = {};
};

Slot slots[cleanup_slots];
volatile std::sig_atomic_t installed = 0;

// The note is filled with the signals blocked and marked ready last, as a slot is.
struct Note {
    volatile std::sig_atomic_t ready = 0;
    volatile std::sig_atomic_t count = 0;
    char before[cleanup_path_max] = {};
    char after[cleanup_path_max] = {};
};

Note note;

void write_text(const char* s)
{
    std::size_t len = std::strlen(s);
    while (len > 0) {
        const ssize_t w = write(STDERR_FILENO, s, len);
        if (w <= 0)
            return;
        s += w;
        len -= static_cast<std::size_t>(w);
    }
}

// The count in decimal, without printf, which is not async-signal-safe.
void write_count(long v)
{
    char buf[24];
    char* p = buf + sizeof buf;
    *--p = '\0';
    const bool negative = v < 0;
    unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u > 0);
    if (negative)
        *--p = '-';
    write_text(p);
}

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t cleanup_mask()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : cleanup_signals)
        sigaddset(&set, s);
    return set;
}

void on_signal(int sig)
{
    const int saved_errno = errno;
    // Every sync before any removal: a checkpoint's lock file must go only once
    // its rows are on disk, or the next job could read them short.
    for (const Slot& s : slots)
        if (s.kind == slot_fsync)
            fsync(s.fd);
    for (const Slot& s : slots)
        if (s.kind == slot_unlink)
            unlink(s.path);
    if (note.ready) {
        write_text(note.before);
        write_count(note.count);
        write_text(note.after);
    }
    // SA_RESETHAND has restored the default action; the signal stays blocked
    // until this handler returns, and is then delivered again with it.
    raise(sig);
    errno = saved_errno;
}

// Runs fill on a free slot with the cleanup signals blocked; -1 when none is free.
template <class Fill>
int take_slot(Fill fill)
{
    const sigset_t block = cleanup_mask();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &block, &old);
    int found = -1;
    for (int k = 0; k < cleanup_slots && found < 0; ++k) {
        if (slots[k].kind == slot_free) {
            found = k;
            slots[k].kind = fill(slots[k]);
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return found;
}

}  // namespace

void install_signal_cleanup()
{
    if (installed)
        return;
    installed = 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_mask = cleanup_mask();  // one cleanup at a time, whichever signal came first
    sa.sa_flags = SA_RESETHAND;
    for (const int s : cleanup_signals) {
        // A signal the caller chose to ignore (nohup) stays ignored.
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler != SIG_IGN)
            sigaction(s, &sa, nullptr);
    }
    // Past a file-size limit write() then fails with EFBIG and the writer
    // reports it, instead of the process dying with the file half-made.
    std::signal(SIGXFSZ, SIG_IGN);
}

int cleanup_add_unlink(const char* path)
{
    if (std::strlen(path) >= static_cast<std::size_t>(cleanup_path_max))
        return -1;
    return take_slot([path](Slot& s) {
        std::strcpy(s.path, path);
        return static_cast<std::sig_atomic_t>(slot_unlink);
    });
}

int cleanup_add_fsync(int fd)
{
    return take_slot([fd](Slot& s) {
        s.fd = fd;
        return static_cast<std::sig_atomic_t>(slot_fsync);
    });
}

void cleanup_remove(int slot)
{
    if (slot < 0 || slot >= cleanup_slots)
        return;
    const sigset_t block = cleanup_mask();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &block, &old);
    slots[slot].kind = slot_free;
    slots[slot].fd = -1;
    slots[slot].path[0] = '\0';
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void cleanup_set_note(const char* before, const char* after)
{
    const sigset_t block = cleanup_mask();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &block, &old);
    note.ready = 0;
    std::snprintf(note.before, sizeof note.before, "%s", before);
    std::snprintf(note.after, sizeof note.after, "%s", after);
    note.ready = 1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void cleanup_note_count(int count) { note.count = count; }

void cleanup_clear_note() { note.ready = 0; }

}  // namespace velmora
