#pragma once
// The signal path: on SIGINT, SIGTERM or SIGHUP the registered cleanups run
// (unlink a half-made file, fsync a file whose rows must survive), then the
// signal is raised again with its default disposition, so the process still
// ends the way the sender meant. Everything the handler does is
// async-signal-safe: it only walks a fixed table and calls unlink and fsync.

// Installs the handlers once (later calls do nothing) and ignores SIGXFSZ, so
// that a file-size limit shows up as a write error instead of a kill.
void install_signal_cleanup();

// Registers a path to unlink() on such a signal; returns its slot, or -1 when
// the table is full. The path is copied.
int cleanup_add_unlink(const char* path);

// Registers a descriptor to fsync() on such a signal; returns its slot, or -1.
int cleanup_add_fsync(int fd);

// Frees a slot (a negative slot is ignored).
void cleanup_remove(int slot);
