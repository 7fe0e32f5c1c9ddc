#pragma once

namespace velmora {

// Cleanup on the signals that end a batch job (SIGINT, SIGTERM, SIGHUP): files
// half-written when the signal arrives are removed, or flushed, before the
// process ends with the signal's usual status. The handler does only
// async-signal-safe work (unlink, fsync, re-raising), so any writer can add its
// own cleanup to the same path.

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (once; later calls do nothing) and ignores SIGXFSZ.
// On such a signal the handler runs every registered cleanup, every fsync before any unlink, then
// re-raises the signal with its default disposition so that the process ends with the usual status.
void install_signal_cleanup();
// Registers a path to unlink() on such a signal (copied into a fixed-size table); returns a slot.
int cleanup_add_unlink(const char* path);
// Registers a file descriptor to fsync() on such a signal; returns a slot.
int cleanup_add_fsync(int fd);
// Removes a registration.
void cleanup_remove(int slot);

// The table holds this many registrations, each path at most cleanup_path_max - 1
// bytes. A registration that does not fit returns -1 (and cleanup_remove(-1)
// does nothing): the write goes on, only without cleanup on a signal.
inline constexpr int cleanup_slots = 32;
inline constexpr int cleanup_path_max = 4096;

// A line to write to stderr on such a signal, before the process ends: before,
// then the latest count given to cleanup_note_count, then after (which ends the
// line). One note at a time; a later one replaces it. Texts longer than
// cleanup_path_max - 1 bytes are cut there.
void cleanup_set_note(const char* before, const char* after);
void cleanup_note_count(int count);
void cleanup_clear_note();

}  // namespace velmora
