#pragma once
// One job per checkpoint. Two jobs of one id in one directory (a requeued job
// while the old one still runs) would both append to checkpoint<id>.bin, and a
// row recorded by both would make the next resume refuse the file. So the
// master holds a write lock on the sibling checkpoint<id>.bin.lock for the
// job's life, and writes "host pid" into it for whoever finds it taken.
//
// The lock is an open file description lock (fcntl F_OFD_SETLK; F_SETLK where
// the kernel lacks it): the kernel drops it when the process ends, however it
// ends, and NFSv4 carries it to the server (a crashed client's lock lapses with
// its lease). The lock file itself is removed only by its holder, and a taker
// checks that the name still leads to the file it locked, so a file removed
// between another's open and lock is never mistaken for the lock.

#include <string>

namespace velmora {

inline std::string checkpoint_lock_name(const std::string& checkpoint_path)
{
    return checkpoint_path + ".lock";
}

struct CheckpointLock {
    std::string path;
    int fd = -1;
    int signal_slot = -1;  // removes the lock file on SIGTERM, SIGINT, SIGHUP
};

// Takes the lock of the checkpoint at checkpoint_path at once, or throws
// input_error naming the checkpoint and the other job's host and pid (when it
// has written them): "checkpoint7.bin: in use by another job (host node3, pid
// 4711): ...". Throws output_error when the lock file cannot be made.
void lock_checkpoint(const std::string& checkpoint_path, CheckpointLock& lock);

// Removes the lock file and releases the lock (after the checkpoint is gone).
void unlock_checkpoint(CheckpointLock& lock);

}  // namespace velmora
