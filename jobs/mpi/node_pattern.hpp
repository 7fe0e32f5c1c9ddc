#pragma once
// The block engine's dense pattern held once per node: the ranks of a node
// share one MPI-3 shared-memory window of n m doubles (512 MiB at n = 4096,
// p = 16384) instead of a copy each; the compressed columns (128 MiB there at
// density 1/2) can be held so too.
//
// Lifetime: MPI_Win_free is collective, so a window is never freed when a
// rank drops its last pointer (ranks drop theirs at different moments, and
// some after MPI_Finalize). Windows are freed by free_node_patterns, called by
// every rank at a point all reach, or else at the start of MPI_Finalize (an
// attribute of MPI_COMM_SELF, whose delete callback MPI runs there on every
// rank while MPI still works). A node pattern must not be read after
// MPI_Finalize; holding or dropping a pointer to it then is harmless, since
// dropping one never calls MPI.

#include "dense_pattern.hpp"

#include <mpi.h>

#include <cstddef>
#include <memory>

namespace velmora {

// What node_dense_pattern did on this rank, for tests and benchmarks.
struct NodeShare {
    bool shared = false;     // false: a private copy, made as dense_pattern makes one
    int node_rank = 0, node_size = 1;
    std::size_t bytes = 0;   // what this rank asked MPI_Win_allocate_shared for
};

// Collective over comm, every rank passing the same pattern F: the ranks of
// one node (MPI_Comm_split_type, MPI_COMM_TYPE_SHARED) allocate one window of
// F.m x F.n doubles on their first rank and fill it together, each its share
// of the rows, and none returns before all rows are in. The result equals
// dense_pattern(F) bit for bit. Where the MPI library gives no shared window
// (or the size does not fit MPI_Aint), each rank of that node makes a private
// copy, and comm's rank 0 says so on stderr, once a process. Throws
// std::invalid_argument (on every rank of the node) when the node's ranks
// pass patterns of different sizes or numbers of ones.
std::shared_ptr<const DensePattern> node_dense_pattern(MPI_Comm comm, const PatternView& F,
                                                       NodeShare* share = nullptr);

// F's jc and ir copied into one window a node shares (n + 1 + nnz ints), as
// node_dense_pattern shares the dense one, with its fallback, lifetime and
// errors. The view is valid while the returned pointer is held (a PatternView
// copied out of it holds nothing) and its window is not freed; a rank may
// then free its own F.
std::shared_ptr<const PatternView> node_sparse_pattern(MPI_Comm comm, const PatternView& F,
                                                       NodeShare* share = nullptr);

// Collective over every rank that made node patterns, at a point all reach:
// frees, in the order they were made, the windows whose patterns no rank of
// their node still holds (every copy dropped), and keeps the others for a
// later call or MPI_Finalize. Returns how many this rank took part in freeing.
int free_node_patterns();

}  // namespace velmora
