#include "agreement.hpp"

#include "problem_digest.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <mpi.h>
#include <vector>

namespace {

enum class Kind { integer, real, flag, digest };

struct Field {
    const char* name;
    Kind kind;
    bool option;  // from the command line, not the file
};

// What each rank contributes, one 64-bit word a field (a real as its bit
// pattern). A difference is reported for the first field after the digest that
// shows one. The digest covers the sizes, the settings and the pattern: when it
// differs and the sizes and settings do not, the pattern does, so the pattern
// needs no digest of its own (hashing it is the one cost here that grows with
// the problem).
constexpr std::array<Field, 26> fields{{
    {"pattern", Kind::digest, false},
    {"m", Kind::integer, false},
    {"n", Kind::integer, false},
    {"p", Kind::integer, false},
    {"nnz", Kind::integer, false},
    {"delta", Kind::real, false},
    {"rho", Kind::real, false},
    {"xm", Kind::real, false},
    {"xv", Kind::real, false},
    {"t_max", Kind::integer, false},
    {"eps", Kind::real, false},
    {"disp", Kind::integer, false},
    {"damp", Kind::real, false},
    {"vnf", Kind::real, false},
    {"--seed", Kind::integer, true},
    {"--normalize", Kind::flag, true},
    {"--tries", Kind::integer, true},
    {"--residual-tol", Kind::real, true},
    {"--report", Kind::flag, true},
    {"--accelerate", Kind::flag, true},
    {"--eps-rel", Kind::real, true},
    {"--no-mean-removal", Kind::flag, true},
    {"--schedule dynamic", Kind::flag, true},
    {"--progress", Kind::flag, true},
    {"--checkpoint", Kind::flag, true},
    {"--resume", Kind::flag, true},
}};

// A seed is 32 bits, so one value beyond them stands for "no --seed".
constexpr std::uint64_t no_seed = std::uint64_t{1} << 32;

using Summary = std::array<std::uint64_t, fields.size()>;

std::uint64_t as_word(std::int64_t v) { return static_cast<std::uint64_t>(v); }
std::uint64_t as_word(double v) { return std::bit_cast<std::uint64_t>(v); }

Summary summarize(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo)
{
    const Settings& s = pb.s;
    return {problem_digest(pb, Layout::calibration),
            as_word(std::int64_t{pb.m}),
            as_word(std::int64_t{pb.n}),
            as_word(std::int64_t{pb.p}),
            as_word(std::int64_t{pb.nnz}),
            as_word(s.delta),
            as_word(s.p_prms[0]),
            as_word(s.p_prms[1]),
            as_word(s.p_prms[2]),
            as_word(std::int64_t{s.t_max}),
            as_word(s.eps),
            as_word(std::int64_t{s.disp}),
            as_word(s.damp),
            as_word(s.vnf),
            opt.seed ? std::uint64_t{*opt.seed} : no_seed,
            opt.normalize ? 1u : 0u,
            as_word(std::int64_t{opt.tries}),
            as_word(opt.residual_tol),
            opt.report ? 1u : 0u,
            opt.accelerate ? 1u : 0u,
            as_word(opt.eps_rel),
            opt.mean_removal ? 0u : 1u,
            lo.schedule == Schedule::dynamic ? 1u : 0u,
            lo.progress ? 1u : 0u,
            lo.checkpoint ? 1u : 0u,
            lo.resume ? 1u : 0u};
}

std::string shown(const Field& f, std::uint64_t w)
{
    char buf[64];
    switch (f.kind) {
    case Kind::integer:
        if (f.option && w == no_seed)
            return "absent";
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(w));
        return buf;
    case Kind::real:
        std::snprintf(buf, sizeof buf, "%.17g", std::bit_cast<double>(w));
        return buf;
    case Kind::flag:
        return w ? "given" : "absent";
    case Kind::digest:
        break;
    }
    return "";
}

std::string difference(const Field& f, const std::string& file, int rank, std::uint64_t theirs,
                       std::uint64_t ours)
{
    const std::string where = f.option ? "command line" : file;
    const std::string r = std::to_string(rank);
    if (f.kind == Kind::digest)
        return where + ": " + f.name + " differs from rank 0's on rank " + r;
    if (f.kind == Kind::flag)
        return where + ": " + f.name + " " + shown(f, theirs) + " on rank " + r + ", " +
               shown(f, ours) + " on rank 0";
    return where + ": " + f.name + " = " + shown(f, theirs) + " on rank " + r + ", " +
           shown(f, ours) + " on rank 0";
}

}  // namespace

std::string disagreement(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo,
                         const std::string& file)
{
    int processes = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    const Summary mine = summarize(pb, opt, lo);
    // One all-gather: every rank takes part once and then knows every rank's
    // summary, so all reach the same verdict and none is left waiting.
    std::vector<std::uint64_t> all(fields.size() * static_cast<std::size_t>(processes));
    MPI_Allgather(mine.data(), static_cast<int>(fields.size()), MPI_UINT64_T, all.data(),
                  static_cast<int>(fields.size()), MPI_UINT64_T, MPI_COMM_WORLD);

    for (int rank = 1; rank < processes; ++rank) {
        const std::uint64_t* theirs = all.data() + fields.size() * static_cast<std::size_t>(rank);
        for (std::size_t k = 1; k < fields.size(); ++k)
            if (theirs[k] != all[k])
                return difference(fields[k], file, rank, theirs[k], all[k]);
        if (theirs[0] != all[0])
            return difference(fields[0], file, rank, theirs[0], all[0]);
    }
    return "";
}

int agreed_parse_status(int status, int my_rank)
{
    int processes = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    std::vector<int> all(static_cast<std::size_t>(processes));
    MPI_Allgather(&status, 1, MPI_INT, all.data(), 1, MPI_INT, MPI_COMM_WORLD);
    if (all[0] >= 0)
        return all[0];
    for (int rank = 1; rank < processes; ++rank) {
        if (all[static_cast<std::size_t>(rank)] >= 0) {
            if (my_rank == 0)
                std::fprintf(stderr,
                             "command line: rank %d cannot use its arguments (status %d) where "
                             "rank 0 can; give every rank the same\n",
                             rank, all[static_cast<std::size_t>(rank)]);
            return all[static_cast<std::size_t>(rank)];
        }
    }
    return -1;
}
