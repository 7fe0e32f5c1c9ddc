// The dense pattern held once per node, made by 4 real processes: every rank
// reads the same bits as its own dense_pattern would give, from one array the
// node allocated once, and a window is freed only when no rank holds it.

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {

namespace {

constexpr int ranks = 4;

struct RankLine {
    int rank = -1, node_rank = -1, node_size = -1, shared = -1, same = -1, freed_held = -1,
        freed_dropped = -1;
    std::size_t bytes = 0;
    std::string memory;
    // The node's sparse pattern.
    int sparse_shared = -1, sparse_same = -1;
    std::size_t sparse_bytes = 0;
    std::string sparse_memory;
};

std::vector<RankLine> parse(const std::string& out)
{
    std::vector<RankLine> v;
    std::istringstream is(out);
    for (std::string line; std::getline(is, line);) {
        std::istringstream ls(line);
        RankLine r;
        std::string w;
        ls >> w >> r.rank >> w >> r.node_rank >> w >> r.node_size >> w >> r.shared >> w >> r.bytes >> w >>
            r.same >> w >> r.memory >> w >> r.freed_held >> r.freed_dropped >> w >> r.sparse_shared >> w >>
            r.sparse_bytes >> w >> r.sparse_same >> w >> r.sparse_memory;
        if (ls)
            v.push_back(r);
    }
    return v;
}

RunResult run_probe(const std::vector<std::string>& mpi_flags, const std::vector<std::string>& args)
{
    TempDir dir;
    std::vector<std::string> argv = mpirun_prefix(ranks);
    argv.insert(argv.end(), mpi_flags.begin(), mpi_flags.end());
    argv.push_back(VELMORA_NODE_PATTERN_PROBE);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string(), 120);
}

}  // namespace

// One node: the ranks split the rows between them (53 rows on 4 ranks: an
// uneven share; 3 rows: a rank with none), one rank asks for all n p doubles,
// the others for none, and all read the same bytes of the same file; the
// sparse pattern likewise.
TEST(NodePattern, OneArrayPerNode)
{
    struct Case {
        int n, p;
        const char* label;
    };
    for (const Case c : {Case{24, 53, "uneven rows"}, Case{9, 3, "fewer rows than ranks"}}) {
        SCOPED_TRACE(c.label);
        const RunResult r = run_probe({}, {std::to_string(c.n), std::to_string(c.p)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<RankLine> v = parse(r.out);
        ASSERT_EQ(v.size(), static_cast<std::size_t>(ranks)) << r.out;
        std::size_t total = 0;
        for (const RankLine& l : v) {
            SCOPED_TRACE(l.rank);
            EXPECT_EQ(l.node_size, ranks);
            EXPECT_EQ(l.shared, 1);
            EXPECT_EQ(l.same, 1);
            EXPECT_EQ(l.bytes, l.node_rank == 0 ? std::size_t(c.n) * c.p * sizeof(double) : 0u);
            EXPECT_NE(l.memory, "private");
            EXPECT_EQ(l.memory, v[0].memory);
            EXPECT_EQ(l.freed_held, 0);
            EXPECT_EQ(l.freed_dropped, 1);
            total += l.bytes;
            EXPECT_EQ(l.sparse_shared, 1);
            EXPECT_EQ(l.sparse_same, 1);
            EXPECT_EQ(l.sparse_bytes != 0, l.node_rank == 0);
            EXPECT_NE(l.sparse_memory, "private");
            EXPECT_EQ(l.sparse_memory, v[0].sparse_memory);
        }
        EXPECT_EQ(total, std::size_t(c.n) * c.p * sizeof(double));
    }
}

// Two communicators (ranks by parity) on one machine: each has its own window,
// shared by its own ranks only.
TEST(NodePattern, EachCommunicatorItsOwnWindow)
{
    const RunResult r = run_probe({}, {"16", "40", "halves"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<RankLine> v = parse(r.out);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(ranks)) << r.out;
    for (const RankLine& l : v) {
        SCOPED_TRACE(l.rank);
        EXPECT_EQ(l.node_size, 2);
        EXPECT_EQ(l.shared, 1);
        EXPECT_EQ(l.same, 1);
        EXPECT_EQ(l.memory, v[static_cast<std::size_t>(l.rank % 2)].memory);
        EXPECT_EQ(l.freed_dropped, 1);
    }
    EXPECT_NE(v[0].memory, v[1].memory);
}

// A pattern still held at MPI_Finalize: its window is freed there, on every
// rank alike, and the job ends cleanly.
TEST(NodePattern, HeldAcrossFinalize)
{
    const RunResult r = run_probe({}, {"16", "40", "keep"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parse(r.out).size(), static_cast<std::size_t>(ranks)) << r.out;
}

// Open MPI without its shared-memory window component: every rank makes its
// own copy, and one line says so.
TEST(NodePattern, PrivateCopyWithoutSharedWindow)
{
    const RunResult r = run_probe({"--mca", "osc", "^sm"}, {"16", "40"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.err, "block engine: no MPI shared-memory window for the dense pattern ("), 1)
        << r.err;
    EXPECT_EQ(lines_starting(r.err, ""), 1) << r.err;
    const std::vector<RankLine> v = parse(r.out);
    ASSERT_EQ(v.size(), static_cast<std::size_t>(ranks)) << r.out;
    for (const RankLine& l : v) {
        SCOPED_TRACE(l.rank);
        EXPECT_EQ(l.shared, 0);
        EXPECT_EQ(l.bytes, 0u);
        EXPECT_EQ(l.same, 1);
        EXPECT_EQ(l.memory, "private");
        EXPECT_EQ(l.freed_dropped, 0);
        EXPECT_EQ(l.sparse_shared, 0);
        EXPECT_EQ(l.sparse_same, 1);
        EXPECT_EQ(l.sparse_memory, "private");
    }
}

}  // namespace velmora
