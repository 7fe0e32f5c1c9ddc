#pragma once
// The two schedules of a job whose rows arrive one at a time. todo lists the
// rows still to solve, in increasing order; the master's part returns once
// every one of them is in mr. Under the block engine rows go out and are
// solved in the job's batches, a group of rows at a time, never one split.

#include "master_rows.hpp"
#include "worker_rows.hpp"

#include <span>
#include <string>

namespace velmora {

// On HDF5 (src.local) each rank reads and keeps the rows it solves.
void master_dynamic(MasterRows& mr, int processes, std::span<const int> todo);
void worker_dynamic(RowSource& wr, const RowJob& job);

// Contiguous blocks of todo, as partition_rows cuts m rows, each worker
// sending every row as soon as it is solved. Every worker rank is told its
// block size, 0 included. file names the problem file in messages.
void master_static_rows(MasterRows& mr, int processes, std::span<const int> todo,
                        const std::string& file);
void worker_static_rows(RowSource& wr, const RowJob& job, const std::string& file);

}  // namespace velmora
