#include "agreement.hpp"

#include "problem_digest.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

enum class Kind { integer, real, flag, digest };

struct Field {
    const char* name = "";
    Kind kind = Kind::integer;
    bool option = false;  // from the command line, not the file
};

// The sizes before the settings, the options after them.
constexpr int size_fields = 5;
constexpr int option_fields = 12;

// What each rank contributes, one 64-bit word a field (a real as its bit
// pattern). A difference is reported for the first field after the digest that
// shows one. The digest covers the sizes, the settings and the pattern: when it
// differs and the sizes and settings do not, the pattern does, so the pattern
// needs no digest of its own (hashing it is the one cost here that grows with
// the problem).
constexpr std::array<Field, size_fields + setting_count + option_fields> fields = [] {
    const Field sizes[size_fields] = {
        {"pattern", Kind::digest, false},
        {"m", Kind::integer, false},
        {"n", Kind::integer, false},
        {"p", Kind::integer, false},
        {"nnz", Kind::integer, false},
    };
    const Field options[option_fields] = {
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
    };
    std::array<Field, size_fields + setting_count + option_fields> all{};
    std::size_t i = 0;
    for (const Field& s : sizes)
        all[i++] = s;
    for (const SettingRule& r : setting_rules)
        all[i++] = {r.name, r.kind == SettingKind::integer ? Kind::integer : Kind::real, false};
    for (const Field& o : options)
        all[i++] = o;
    return all;
}();

// A seed is 32 bits, so one value beyond them stands for "no --seed".
constexpr std::uint64_t no_seed = std::uint64_t{1} << 32;

using Summary = std::array<std::uint64_t, fields.size()>;

std::uint64_t as_word(std::int64_t v) { return static_cast<std::uint64_t>(v); }
std::uint64_t as_word(double v) { return std::bit_cast<std::uint64_t>(v); }

Summary summarize(const Problem& pb, const RunOptions& opt, const LongRunOptions& lo)
{
    Summary w{};
    std::size_t i = 0;
    for (const std::uint64_t v :
         {problem_digest(pb, Layout::calibration), as_word(std::int64_t{pb.m}),
          as_word(std::int64_t{pb.n}), as_word(std::int64_t{pb.p}), as_word(std::int64_t{pb.nnz})})
        w[i++] = v;
    const auto s = setting_values(pb.s);
    for (std::size_t k = 0; k < s.size(); ++k)
        w[i++] = setting_rules[k].kind == SettingKind::integer
                     ? as_word(static_cast<std::int64_t>(s[k]))
                     : as_word(s[k]);
    for (const std::uint64_t v : {opt.seed ? std::uint64_t{*opt.seed} : no_seed,
                                  std::uint64_t{opt.normalize ? 1u : 0u},
                                  as_word(std::int64_t{opt.tries}),
                                  as_word(opt.residual_tol),
                                  std::uint64_t{opt.report ? 1u : 0u},
                                  std::uint64_t{opt.accelerate ? 1u : 0u},
                                  as_word(opt.eps_rel),
                                  std::uint64_t{opt.mean_removal ? 0u : 1u},
                                  std::uint64_t{lo.schedule == Schedule::dynamic ? 1u : 0u},
                                  std::uint64_t{lo.progress ? 1u : 0u},
                                  std::uint64_t{lo.checkpoint ? 1u : 0u},
                                  std::uint64_t{lo.resume ? 1u : 0u}})
        w[i++] = v;
    return w;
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

namespace {

// What a rank finds of the files it names.
struct FileView {
    std::array<std::uint64_t, 5> w{};  // stat's errno, device, inode; the directory's device, inode
    std::string id, host, dir;
};

std::string directory_of(const std::string& path)
{
    const auto k = path.rfind('/');
    return k == std::string::npos ? "." : path.substr(0, k + 1);
}

FileView view_files(const std::string& id, const std::string& input, const std::string& result)
{
    FileView v;
    v.id = id;
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    v.host = host;
    struct stat st {};
    if (stat(input.c_str(), &st) == 0) {
        v.w[1] = st.st_dev;
        v.w[2] = st.st_ino;
    } else {
        v.w[0] = static_cast<std::uint64_t>(errno);
    }
    const std::string dir = directory_of(result);
    if (char* real = realpath(dir.c_str(), nullptr)) {
        v.dir = real;
        std::free(real);
    } else {
        v.dir = dir;
    }
    if (stat(dir.c_str(), &st) == 0) {
        v.w[3] = st.st_dev;
        v.w[4] = st.st_ino;
    }
    return v;
}

// Every rank's words and strings (the strings joined by NULs), on every rank.
std::vector<FileView> gather_views(const FileView& mine, int processes)
{
    const std::size_t np = static_cast<std::size_t>(processes), nw = mine.w.size();
    std::vector<std::uint64_t> words(nw * np);
    MPI_Allgather(mine.w.data(), static_cast<int>(nw), MPI_UINT64_T, words.data(),
                  static_cast<int>(nw), MPI_UINT64_T, MPI_COMM_WORLD);
    std::string joined = mine.id + '\0' + mine.host + '\0' + mine.dir;
    int len = static_cast<int>(joined.size());
    std::vector<int> lens(np), at(np);
    MPI_Allgather(&len, 1, MPI_INT, lens.data(), 1, MPI_INT, MPI_COMM_WORLD);
    int total = 0;
    for (std::size_t r = 0; r < np; ++r) {
        at[r] = total;
        total += lens[r];
    }
    std::string all(static_cast<std::size_t>(total), '\0');
    MPI_Allgatherv(joined.data(), len, MPI_CHAR, all.data(), lens.data(), at.data(), MPI_CHAR,
                   MPI_COMM_WORLD);
    std::vector<FileView> views(np);
    for (std::size_t r = 0; r < np; ++r) {
        std::copy_n(words.begin() + static_cast<std::ptrdiff_t>(r * nw), nw, views[r].w.begin());
        const std::string part =
            all.substr(static_cast<std::size_t>(at[r]), static_cast<std::size_t>(lens[r]));
        const std::size_t a = part.find('\0'), b = part.find('\0', a + 1);
        views[r].id = part.substr(0, a);
        views[r].host = part.substr(a + 1, b - a - 1);
        views[r].dir = part.substr(b + 1);
    }
    return views;
}

}  // namespace

std::string file_disagreement(const std::string& id, const std::string& input,
                              const std::string& result)
{
    int processes = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    const std::vector<FileView> v = gather_views(view_files(id, input, result), processes);
    const FileView& r0 = v[0];
    // A file missing on every rank is refused by the open itself, with its
    // usual message; missing on some ranks only, it is a difference.
    bool all_missing = true;
    for (const FileView& x : v)
        all_missing = all_missing && x.w[0] == r0.w[0] && x.w[0] != 0;
    for (std::size_t k = 1; k < v.size(); ++k) {
        const FileView& x = v[k];
        const std::string r = std::to_string(k);
        if (x.id != r0.id)
            return "command line: identifier " + x.id + " on rank " + r + ", " + r0.id +
                   " on rank 0; give every rank the same";
        if (all_missing)
            continue;
        if (x.w[0] != 0 || r0.w[0] != 0) {
            const bool theirs = x.w[0] != 0;
            return input + ": cannot open on rank " + (theirs ? r : std::string("0")) + ": " +
                   std::strerror(static_cast<int>(theirs ? x.w[0] : r0.w[0]));
        }
        // Device numbers are the node's own (an NFS mount gets a different one
        // on every client), inode numbers the file system's; across nodes the
        // directory's resolved path must match too, since node-local
        // directories of cloned nodes can share inode numbers.
        const bool same_host = x.host == r0.host;
        const auto same_file = [&](std::size_t dev, std::size_t ino) {
            return x.w[ino] == r0.w[ino] && (!same_host || x.w[dev] == r0.w[dev]);
        };
        if (!same_file(3, 4) || (!same_host && x.dir != r0.dir))
            return result + ": rank " + r + " writes into " + x.dir +
                   (same_host ? "" : " on " + x.host) + ", rank 0 into " + r0.dir +
                   (same_host ? "" : " on " + r0.host) +
                   "; start every rank in the same directory, on a file system they share";
        if (!same_file(1, 2))
            return input + ": rank " + r + " reads another file than rank 0 in " + r0.dir +
                   "; every rank must read the same file";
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

}  // namespace velmora
