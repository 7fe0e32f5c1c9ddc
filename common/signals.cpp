#include "signals.hpp"

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {

// A handful of files are open at once; a fixed table needs no allocation in
// the handler.
constexpr int cleanup_slots = 16;
constexpr std::size_t cleanup_path_max = 4096;

enum SlotKind : int { slot_free = 0, slot_unlink = 1, slot_fsync = 2 };

struct Slot {
    volatile sig_atomic_t kind = slot_free;
    int fd = -1;
    char path[cleanup_path_max] = {};
};

Slot slots[cleanup_slots];
bool installed = false;

extern "C" void run_cleanups(int sig)
{
    for (Slot& s : slots) {
        if (s.kind == slot_unlink)
            unlink(s.path);
        else if (s.kind == slot_fsync)
            fsync(s.fd);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

int take_slot(SlotKind kind, int fd, const char* path)
{
    if (path && std::strlen(path) >= cleanup_path_max)
        return -1;
    for (int k = 0; k < cleanup_slots; ++k) {
        Slot& s = slots[k];
        if (s.kind != slot_free)
            continue;
        s.fd = fd;
        if (path)
            std::strcpy(s.path, path);
        // The kind goes last: the handler must never see a slot half filled.
        s.kind = kind;
        return k;
    }
    return -1;
}

}  // namespace

void install_signal_cleanup()
{
    if (installed)
        return;
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = run_cleanups;
    // One cleanup at a time: a second signal waits until the first re-raise.
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&sa.sa_mask, sig);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

int cleanup_add_unlink(const char* path)
{
    return take_slot(slot_unlink, -1, path);
}

int cleanup_add_fsync(int fd)
{
    return take_slot(slot_fsync, fd, nullptr);
}

void cleanup_remove(int slot)
{
    if (slot >= 0 && slot < cleanup_slots)
        slots[slot].kind = slot_free;
}
