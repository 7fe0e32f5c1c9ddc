#include "node_pattern.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

namespace {

// A window this process shares, with its node's communicator (kept for the
// collective check of free_node_patterns) and what tells whether a copy of
// its pattern is still held here.
struct NodeWindow {
    MPI_Win win = MPI_WIN_NULL;
    MPI_Comm node = MPI_COMM_NULL;
    std::weak_ptr<const void> held;
};

// In the order the windows were made, which is the same on every rank of a
// node (making one is collective), so freeing them in this order matches the
// ranks' collective calls up.
std::vector<NodeWindow>& node_windows()
{
    static std::vector<NodeWindow> w;
    return w;
}

void free_window(NodeWindow& w)
{
    MPI_Win_free(&w.win);
    MPI_Comm_free(&w.node);
}

int free_all_windows(MPI_Comm, int, void*, void*)
{
    for (NodeWindow& w : node_windows())
        free_window(w);
    node_windows().clear();
    return MPI_SUCCESS;
}

// MPI_Finalize deletes MPI_COMM_SELF's attributes first, on every rank: the
// one collective point every rank is sure to reach.
void free_windows_at_finalize()
{
    static bool set = false;
    if (set)
        return;
    int key = MPI_KEYVAL_INVALID;
    MPI_Comm_create_keyval(MPI_COMM_NULL_COPY_FN, free_all_windows, &key, nullptr);
    MPI_Comm_set_attr(MPI_COMM_SELF, key, nullptr);
    set = true;
}

std::string mpi_error(int rc)
{
    char text[MPI_MAX_ERROR_STRING];
    int len = 0;
    MPI_Error_string(rc, text, &len);
    return std::string(text, static_cast<std::size_t>(len));
}

// Fills the part of a shared array that node rank r of s writes.
using NodeFill = std::function<void(unsigned char* base, int r, int s)>;

// A window of `bytes` on node's first rank, filled by all of node's ranks
// through fill; null (why says why) where MPI gives none, with nothing left
// allocated.
unsigned char* shared_array(MPI_Comm node, std::uint64_t bytes, const NodeFill& fill, NodeShare& sh,
                            MPI_Win& win, std::string& why)
{
#if MPI_VERSION >= 3
    if (bytes > static_cast<std::uint64_t>(INTPTR_MAX)) {
        why = "its " + std::to_string(bytes) + " bytes do not fit MPI_Aint";
        return nullptr;
    }
    MPI_Comm_set_errhandler(node, MPI_ERRORS_RETURN);
    sh.bytes = sh.node_rank == 0 ? static_cast<std::size_t>(bytes) : 0;
    unsigned char* mine = nullptr;
    unsigned char* base = nullptr;
    int rc = MPI_Win_allocate_shared(static_cast<MPI_Aint>(sh.bytes), 1, MPI_INFO_NULL, node, &mine, &win);
    int ok[2] = {rc == MPI_SUCCESS, 0};
    if (ok[0]) {
        MPI_Aint size = 0;
        int unit = 0;
        rc = MPI_Win_shared_query(win, 0, &size, &unit, &base);
        ok[1] = rc == MPI_SUCCESS && static_cast<std::uint64_t>(size) >= bytes;
    }
    if (rc != MPI_SUCCESS)
        why = mpi_error(rc);
    else if (!ok[1])
        why = "MPI_Win_shared_query gave a smaller window than was asked for";
    int all[2] = {0, 0};
    MPI_Allreduce(ok, all, 2, MPI_INT, MPI_MIN, node);
    if (!all[0] || !all[1]) {
        if (why.empty())
            why = "another rank of the node could not share it";
        // Freeing is collective: possible only where every rank holds the window.
        if (all[0])
            MPI_Win_free(&win);
        win = MPI_WIN_NULL;
        sh.bytes = 0;
        return nullptr;
    }
    // The second fence is the barrier (with the memory's synchronisation)
    // before which no rank reads.
    MPI_Win_fence(0, win);
    fill(base, sh.node_rank, sh.node_size);
    MPI_Win_fence(0, win);
    return base;
#else
    (void)node, (void)bytes, (void)fill, (void)sh, (void)win;
    why = "the MPI library predates MPI-3";
    return nullptr;
#endif
}

// Part r of s of count items: [first, last).
std::pair<std::size_t, std::size_t> part(std::size_t count, int r, int s)
{
    const auto at = [&](int k) {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(k) /
                                        static_cast<std::uint64_t>(s));
    };
    return {at(r), at(r + 1)};
}

// The node-shared array of `bytes` filled by fill, or null where the node
// falls back; on success its owner (a token the window's record watches) and
// sh say so. Collective over comm; every rank of comm's nodes passes an F of
// the same sizes.
const unsigned char* node_array(MPI_Comm comm, const PatternView& F, std::uint64_t bytes, const NodeFill& fill,
                                const char* what, NodeShare& sh, std::shared_ptr<const void>& owner)
{
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node);
    sh = NodeShare{};
    MPI_Comm_rank(node, &sh.node_rank);
    MPI_Comm_size(node, &sh.node_size);
    const long nnz = F.jc[static_cast<std::size_t>(F.n)];
    const long mine[6] = {F.n, -F.n, F.m, -F.m, nnz, -nnz};
    long most[6] = {0, 0, 0, 0, 0, 0};
    MPI_Allreduce(mine, most, 6, MPI_LONG, MPI_MAX, node);
    if (most[0] != -most[1] || most[2] != -most[3] || most[4] != -most[5]) {
        MPI_Comm_free(&node);
        throw std::invalid_argument("node pattern: the ranks of a node pass patterns of different sizes");
    }

    std::string why;
    MPI_Win win = MPI_WIN_NULL;
    const unsigned char* base = shared_array(node, bytes, fill, sh, win, why);
    // A pattern of no values may have a window whose base is null.
    if (win != MPI_WIN_NULL) {
        sh.shared = true;
        auto token = std::make_shared<const int>(0);
        node_windows().push_back(NodeWindow{win, node, token});
        free_windows_at_finalize();
        owner = std::move(token);
    } else {
        MPI_Comm_free(&node);
    }

    // Where any node fell back, comm's first rank says so, once a process.
    static bool said = false;
    const int fell = !sh.shared;
    int any = 0;
    MPI_Allreduce(&fell, &any, 1, MPI_INT, MPI_MAX, comm);
    if (any && rank == 0 && !said) {
        said = true;
        std::fprintf(stderr,
                     "block engine: no MPI shared-memory window for the %s (%s): each process holds its own "
                     "copy (%.1f MiB)\n",
                     what, fell ? why.c_str() : "on another node", static_cast<double>(bytes) / (1 << 20));
    }
    return base;
}

}  // namespace

std::shared_ptr<const DensePattern> node_dense_pattern(MPI_Comm comm, const PatternView& F, NodeShare* share)
{
    const auto n = static_cast<std::size_t>(F.n), count = n * static_cast<std::size_t>(F.m);
    // Each rank writes its own rows.
    const NodeFill fill = [&](unsigned char* base, int r, int s) {
        const auto [mu0, mu1] = part(static_cast<std::size_t>(F.m), r, s);
        auto* a = reinterpret_cast<double*>(base);
        if (mu1 > mu0)
            fill_dense_rows(F, static_cast<int>(mu0), static_cast<int>(mu1),
                            std::span<double>(a + n * mu0, n * (mu1 - mu0)));
    };
    NodeShare sh;
    std::shared_ptr<const void> owner;
    const auto bytes = static_cast<std::uint64_t>(F.n) * static_cast<std::uint64_t>(F.m) * sizeof(double);
    const unsigned char* base = node_array(comm, F, bytes, fill, "dense pattern", sh, owner);
    if (share)
        *share = sh;
    if (!sh.shared)
        return std::make_shared<const DensePattern>(dense_pattern(F));
    auto P = std::make_shared<DensePattern>();
    P->n = F.n;
    P->m = F.m;
    P->mu_f = pattern_density(F);
    P->a = std::span<const double>(reinterpret_cast<const double*>(base), count);
    P->owner = std::move(owner);
    return P;
}

std::shared_ptr<const PatternView> node_sparse_pattern(MPI_Comm comm, const PatternView& F, NodeShare* share)
{
    const std::size_t nc = static_cast<std::size_t>(F.n) + 1;
    const auto nnz = static_cast<std::size_t>(F.jc[static_cast<std::size_t>(F.n)]);
    // jc then ir, each rank copying its share of the ints.
    const NodeFill fill = [&](unsigned char* base, int r, int s) {
        auto* v = reinterpret_cast<int*>(base);
        const auto [k0, k1] = part(nc + nnz, r, s);
        for (std::size_t k = k0; k < k1; ++k)
            v[k] = k < nc ? F.jc[k] : F.ir[k - nc];
    };
    struct Held {
        PatternView F;
        std::shared_ptr<const void> owner;
    };
    auto h = std::make_shared<Held>();
    NodeShare sh;
    const unsigned char* base = node_array(comm, F, (nc + nnz) * sizeof(int), fill, "sparse pattern", sh, h->owner);
    if (share)
        *share = sh;
    if (!sh.shared) {
        auto copy = std::make_shared<std::vector<int>>(F.jc.begin(), F.jc.begin() + static_cast<std::ptrdiff_t>(nc));
        copy->insert(copy->end(), F.ir.begin(), F.ir.begin() + static_cast<std::ptrdiff_t>(nnz));
        base = reinterpret_cast<const unsigned char*>(copy->data());
        h->owner = std::move(copy);
    }
    const auto* v = reinterpret_cast<const int*>(base);
    h->F = PatternView{F.n, F.m, std::span<const int>(v, nc), std::span<const int>(v + nc, nnz)};
    return std::shared_ptr<const PatternView>(h, &h->F);
}

int free_node_patterns()
{
    auto& ws = node_windows();
    int freed = 0;
    for (auto it = ws.begin(); it != ws.end();) {
        const int held = !it->held.expired();
        int any = 0;
        MPI_Allreduce(&held, &any, 1, MPI_INT, MPI_MAX, it->node);
        if (any) {
            ++it;
            continue;
        }
        free_window(*it);
        it = ws.erase(it);
        ++freed;
    }
    return freed;
}

}  // namespace velmora
