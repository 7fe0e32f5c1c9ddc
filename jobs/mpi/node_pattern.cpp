#include "node_pattern.hpp"

#include <cstdint>
#include <cstdio>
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

// The window of node on its first rank, filled by all of node's ranks; null
// (why says why) where MPI gives none, with nothing left allocated.
const double* shared_pattern(MPI_Comm node, const PatternView& F, NodeShare& sh, MPI_Win& win,
                             std::string& why)
{
    const auto count = static_cast<std::uint64_t>(F.n) * static_cast<std::uint64_t>(F.m);
    constexpr auto aint_max = static_cast<std::uint64_t>(INTPTR_MAX);
    if (count > aint_max / sizeof(double)) {
        why = "its " + std::to_string(count) + " doubles do not fit MPI_Aint";
        return nullptr;
    }
    MPI_Comm_set_errhandler(node, MPI_ERRORS_RETURN);
    sh.bytes = sh.node_rank == 0 ? static_cast<std::size_t>(count * sizeof(double)) : 0;
    double* mine = nullptr;
    double* base = nullptr;
    int rc = MPI_Win_allocate_shared(static_cast<MPI_Aint>(sh.bytes), sizeof(double), MPI_INFO_NULL, node,
                                     &mine, &win);
    int ok[2] = {rc == MPI_SUCCESS, 0};
    if (ok[0]) {
        MPI_Aint size = 0;
        int unit = 0;
        rc = MPI_Win_shared_query(win, 0, &size, &unit, &base);
        ok[1] = rc == MPI_SUCCESS && static_cast<std::uint64_t>(size) >= count * sizeof(double);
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
    // Each rank writes its own rows; the second fence is the barrier (with
    // the memory's synchronisation) before which no rank reads.
    const int mu0 = static_cast<int>(static_cast<std::int64_t>(F.m) * sh.node_rank / sh.node_size);
    const int mu1 = static_cast<int>(static_cast<std::int64_t>(F.m) * (sh.node_rank + 1) / sh.node_size);
    const auto n = static_cast<std::size_t>(F.n);
    MPI_Win_fence(0, win);
    if (mu1 > mu0)
        fill_dense_rows(F, mu0, mu1, std::span<double>(base + n * static_cast<std::size_t>(mu0),
                                                       n * static_cast<std::size_t>(mu1 - mu0)));
    MPI_Win_fence(0, win);
    return base;
}

}  // namespace

std::shared_ptr<const DensePattern> node_dense_pattern(MPI_Comm comm, const PatternView& F, NodeShare* share)
{
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node);
    NodeShare sh;
    MPI_Comm_rank(node, &sh.node_rank);
    MPI_Comm_size(node, &sh.node_size);
    const int mine[4] = {F.n, -F.n, F.m, -F.m};
    int most[4] = {0, 0, 0, 0};
    MPI_Allreduce(mine, most, 4, MPI_INT, MPI_MAX, node);
    if (most[0] != -most[1] || most[2] != -most[3]) {
        MPI_Comm_free(&node);
        throw std::invalid_argument("node_dense_pattern: the ranks of a node pass patterns of different sizes");
    }

    std::string why;
    MPI_Win win = MPI_WIN_NULL;
    const double* base = nullptr;
#if MPI_VERSION >= 3
    base = shared_pattern(node, F, sh, win, why);
#else
    why = "the MPI library predates MPI-3";
#endif
    std::shared_ptr<const DensePattern> P;
    // A pattern of no values may have a window whose base is null.
    if (win != MPI_WIN_NULL) {
        sh.shared = true;
        auto token = std::make_shared<const int>(0);
        node_windows().push_back(NodeWindow{win, node, token});
        free_windows_at_finalize();
        auto S = std::make_shared<DensePattern>();
        S->n = F.n;
        S->m = F.m;
        S->mu_f = pattern_density(F);
        S->a = std::span<const double>(base, static_cast<std::size_t>(F.n) * static_cast<std::size_t>(F.m));
        S->owner = std::move(token);
        P = std::move(S);
    } else {
        MPI_Comm_free(&node);
        P = std::make_shared<const DensePattern>(dense_pattern(F));
    }

    // Where any node fell back, comm's first rank says so, once a process.
    static bool said = false;
    const int fell = !sh.shared;
    int any = 0;
    MPI_Allreduce(&fell, &any, 1, MPI_INT, MPI_MAX, comm);
    if (any && rank == 0 && !said) {
        said = true;
        std::fprintf(stderr,
                     "block engine: no MPI shared-memory window for the dense pattern (%s): each process "
                     "holds its own copy (%.1f MiB)\n",
                     fell ? why.c_str() : "on another node", dense_pattern_bytes(F.n, F.m) / (1 << 20));
    }
    if (share)
        *share = sh;
    return P;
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
