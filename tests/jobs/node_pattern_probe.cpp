// Run under mpirun by test_node_pattern: every rank makes the node pattern of
// one simulated calibration and compares it with its own dense_pattern. Rank 0
// prints one line a rank, in rank order:
//
//   rank R node R' of S shared 0|1 bytes B same 0|1 memory ID freed H D
//   sparse 0|1 bytes B same 0|1 memory ID
//
// ID names the memory the pattern's first value lies in: the mapped file's
// device and inode and the value's offset in that file ("private" for memory
// of the process's own), so equal IDs on two ranks are one physical array. H
// is what free_node_patterns freed while the pattern was held, D after every
// copy was dropped. The second half is the same for the node's sparse pattern.
//
//   node_pattern_probe N P [halves] [keep]
//
// halves: the ranks are split by the parity of their rank first, and each
// half makes its own node pattern. keep: a second node pattern is held across
// MPI_Finalize (which frees its window) and dropped after it.

#include "file_bridge.hpp"
#include "node_pattern.hpp"
#include "test_problem.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

std::string memory_of(const void* p)
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream is(line);
        std::string range, perms, dev;
        std::uint64_t offset = 0, inode = 0;
        is >> range >> perms >> std::hex >> offset >> dev >> std::dec >> inode;
        const auto dash = range.find('-');
        const auto lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (at < lo || at >= hi)
            continue;
        if (inode == 0)
            return "private";
        return dev + ":" + std::to_string(inode) + "+" + std::to_string(offset + (at - lo));
    }
    return "unmapped";
}

bool same_pattern(const DensePattern& a, const DensePattern& b)
{
    return a.n == b.n && a.m == b.m && std::memcmp(&a.mu_f, &b.mu_f, sizeof(double)) == 0 &&
           a.a.size() == b.a.size() && std::memcmp(a.a.data(), b.a.data(), a.a.size_bytes()) == 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv)
{
    using namespace velmora;
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const int n = std::atoi(argv[1]), p = std::atoi(argv[2]);
    bool halves = false, keep = false;
    for (int k = 3; k < argc; ++k) {
        halves = halves || std::string(argv[k]) == "halves";
        keep = keep || std::string(argv[k]) == "keep";
    }
    MPI_Comm comm = MPI_COMM_WORLD;
    if (halves)
        MPI_Comm_split(MPI_COMM_WORLD, rank % 2, rank, &comm);

    // A row listed twice counts 2: the case where a sum, not a flag, is stored.
    const Problem pb = with_row_twice(simulate_calibration(2, n, p, 1.0, 1e-6, 11).pb, n / 2);
    const PatternView F = pattern_view(pb, Layout::calibration);
    NodeShare sh;
    auto P = node_dense_pattern(comm, F, &sh);
    const DensePattern own = dense_pattern(F);
    DensePattern copy = *P;
    const bool same = same_pattern(*P, own);
    const std::string memory = memory_of(P->a.data());
    P.reset();
    const int freed_held = free_node_patterns();
    const bool copy_same = same_pattern(copy, own);
    copy = DensePattern{};
    const int freed_dropped = free_node_patterns();

    NodeShare ss;
    const auto S = node_sparse_pattern(comm, F, &ss);
    const bool sparse_same = S->n == F.n && S->m == F.m && std::equal(F.jc.begin(), F.jc.end(), S->jc.begin(), S->jc.end()) &&
                             std::equal(F.ir.begin(), F.ir.end(), S->ir.begin(), S->ir.end());
    const std::string sparse_memory = memory_of(S->jc.data());

    char line[512];
    std::snprintf(line, sizeof line,
                  "rank %d node %d of %d shared %d bytes %zu same %d memory %s freed %d %d "
                  "sparse %d bytes %zu same %d memory %s\n",
                  rank, sh.node_rank, sh.node_size, sh.shared ? 1 : 0, sh.bytes, same && copy_same ? 1 : 0,
                  memory.c_str(), freed_held, freed_dropped, ss.shared ? 1 : 0, ss.bytes, sparse_same ? 1 : 0,
                  sparse_memory.c_str());
    std::vector<char> all(rank == 0 ? sizeof line * static_cast<std::size_t>(size) : 0);
    MPI_Gather(line, sizeof line, MPI_CHAR, all.data(), sizeof line, MPI_CHAR, 0, MPI_COMM_WORLD);
    if (rank == 0)
        for (int r = 0; r < size; ++r)
            std::fputs(all.data() + sizeof line * static_cast<std::size_t>(r), stdout);
    std::shared_ptr<const DensePattern> kept;
    if (keep)
        kept = node_dense_pattern(comm, F);
    if (halves)
        MPI_Comm_free(&comm);
    MPI_Finalize();
    kept.reset();
    return 0;
}
