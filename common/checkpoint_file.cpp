/*
 * Stores solved rows in a binary file as they finish and reads them back for a resumed run. The
 * file is a header followed by records of one fixed size, each closed by a checksum that is seeded
 * with the header's own. Creating or opening a checkpoint fills a CheckpointFile, whose descriptor
 * and buffer the append, sync and remove steps then share. Reading checks the header against the
 * expected one first, then passes each row to a visitor, so that memory and file input go through
 * the same scan.
 */
#include "checkpoint_file.hpp"

#include "problem_digest.hpp"
#include "result_file.hpp"
#include "signals.hpp"
#include "text_input.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace velmora {

namespace {

constexpr unsigned char magic[8] = {'V', 'L', 'M', 'C', 'K', 'P', 'T', 0x01};
// The header's last 8 bytes hold its checksum and are left out of the sum.
constexpr std::size_t header_summed_bytes = checkpoint_header_bytes - 8;

void put_u64(std::uint64_t u, unsigned char* out)
{
    // The lowest byte goes first whatever the machine's byte order: 0x0102 is stored as 02 01 and
    // six zeros. get_u64 is the exact inverse.
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<unsigned char>(u >> (8 * k));
}

std::uint64_t get_u64(const unsigned char* in)
{
    std::uint64_t u = 0;
    for (int k = 0; k < 8; ++k)
        u |= static_cast<std::uint64_t>(in[k]) << (8 * k);
    return u;
}

std::uint64_t header_checksum(const unsigned char* header)
{
    return XXH3_64bits(header, header_summed_bytes);
}

// A failure that sets no errno, such as a write returning 0, would otherwise read as success.
std::string errno_text(int e) { return std::strerror(e ? e : EIO); }

// Writes all of buf, resuming after partial writes and signals.
bool write_all(int fd, const unsigned char* buf, std::size_t len)
{
    while (len > 0) {
        const ssize_t w = write(fd, buf, len);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure; going on would repeat it without end.
        if (w <= 0)
            return false;
        buf += w;
        len -= static_cast<std::size_t>(w);
    }
    return true;
}

// The directory entry of a new file survives a crash only once its directory is synced.
void sync_directory_of(const std::string& path)
{
    // dirname may change its argument, so it gets a copy. A directory that cannot be opened is
    // passed over: this sync is a best effort.
    std::string copy = path;
    const int dfd = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

// Needs f.fd and f.h to be set already: the descriptor is registered for an fsync on a signal, and
// the buffer gets the size of one record, which each append then reuses.
void start_syncing(CheckpointFile& f)
{
    f.signal_slot = cleanup_add_fsync(f.fd);
    f.synced = std::time(nullptr);
    f.unsynced = false;
    f.buf.resize(checkpoint_record_bytes(f.h));
}

}  // namespace

std::size_t checkpoint_record_bytes(const CheckpointHeader& h)
{
    // The row index, 2n doubles of unknowns, the packed record and the checksum, 8 bytes each: n =
    // 3 and record_doubles = 5 give 8 * 13 = 104 bytes.
    return 8 * static_cast<std::size_t>(2 * h.n + h.record_doubles + 2);
}

std::uint64_t magnitudes_digest(std::span<const double> y)
{
    DigestStream d;
    d.add(y);
    return d.digest();
}

std::vector<unsigned char> encode_checkpoint_header(const CheckpointHeader& h)
{
    std::vector<unsigned char> b(checkpoint_header_bytes);
    std::memcpy(b.data(), magic, sizeof magic);
    const std::uint64_t fields[] = {
        static_cast<std::uint64_t>(h.m), static_cast<std::uint64_t>(h.n),
        static_cast<std::uint64_t>(h.p), static_cast<std::uint64_t>(h.record_doubles),
        h.problem, h.magnitudes, h.options, 0};
    // Field k lies at byte 8 * (k + 1), behind the mark: problem is field 4, at byte 40, which
    // check_header reads as b + 32. A change of order here has to be made there as well.
    for (std::size_t k = 0; k < std::size(fields); ++k)
        put_u64(fields[k], b.data() + 8 * (k + 1));
    put_u64(header_checksum(b.data()), b.data() + header_summed_bytes);
    return b;
}

void encode_checkpoint_record(const CheckpointHeader& h, std::int64_t row,
                              std::span<const std::complex<double>> x,
                              std::span<const double> packed, unsigned char* out)
{
    const auto head = encode_checkpoint_header(h);
    // Seeding with the header's checksum ties a record to its file: one written under a header
    // with another problem or other options fails its check here.
    const std::uint64_t seed = get_u64(head.data() + header_summed_bytes);
    unsigned char* p = out;
    put_u64(static_cast<std::uint64_t>(row), p);
    p += 8;
    for (std::int64_t j = 0; j < h.n; ++j) {
        // The bits are stored as they are, so a resumed row is equal to the solved one to the last
        // bit, NaN included.
        put_u64(std::bit_cast<std::uint64_t>(x[static_cast<std::size_t>(j)].real()), p);
        put_u64(std::bit_cast<std::uint64_t>(x[static_cast<std::size_t>(j)].imag()), p + 8);
        p += 16;
    }
    for (std::int64_t k = 0; k < h.record_doubles; ++k, p += 8)
        put_u64(std::bit_cast<std::uint64_t>(packed[static_cast<std::size_t>(k)]), p);
    // Covers the bytes from the row index to the last packed figure, and closes the record.
    put_u64(XXH3_64bits_withSeed(out, static_cast<std::size_t>(p - out), seed), p);
}

namespace {

// Checks the header against the one this run expects; returns the seed of
// the record checksums.
std::uint64_t check_header(const std::string& path, std::size_t size, const unsigned char* bytes,
                           const CheckpointHeader& expected)
{
    const auto refuse = [&](const std::string& why) -> void {
        throw input_error(path + ": " + why);
    };
    // Has to come first: scan_file passes a null pointer for a file this short, and the checks
    // below read the bytes.
    if (size < checkpoint_header_bytes)
        refuse("only " + std::to_string(size) + " bytes, shorter than a checkpoint's " +
               std::to_string(checkpoint_header_bytes) + "-byte header: damaged; remove it to start afresh");
    // Tested before the checksum, so that some other file is reported as foreign and not as
    // damaged.
    if (std::memcmp(bytes, magic, sizeof magic) != 0)
        refuse("not a checkpoint of this program (its first 8 bytes are not the checkpoint mark)");
    if (get_u64(bytes + header_summed_bytes) != header_checksum(bytes))
        refuse("the header fails its checksum: damaged; remove it to start afresh");

    CheckpointHeader got;
    const unsigned char* b = bytes + 8;
    got.m = static_cast<std::int64_t>(get_u64(b));
    got.n = static_cast<std::int64_t>(get_u64(b + 8));
    got.p = static_cast<std::int64_t>(get_u64(b + 16));
    got.record_doubles = static_cast<std::int64_t>(get_u64(b + 24));
    got.problem = get_u64(b + 32);
    got.magnitudes = get_u64(b + 40);
    got.options = get_u64(b + 48);
    // The checksum has passed, so a difference from here on means a header made for another run.
    // The first one found is reported.
    if (got.m != expected.m || got.n != expected.n || got.p != expected.p)
        refuse("made for a problem of " + std::to_string(got.m) + " rows, n = " +
               std::to_string(got.n) + ", p = " + std::to_string(got.p) + ", not this one's " +
               std::to_string(expected.m) + " rows, n = " + std::to_string(expected.n) +
               ", p = " + std::to_string(expected.p));
    if (got.problem != expected.problem)
        refuse("made for another problem (its settings or pattern differ from this problem file's)");
    if (got.magnitudes != expected.magnitudes)
        refuse("made for other magnitudes y than this problem file's");
    if (got.options != expected.options)
        refuse("made with other options: --normalize, --tries, --residual-tol, --seed, "
               "--accelerate, --eps-rel and --no-mean-removal must be those of the run that "
               "started it");
    // The length of every record follows from this figure, so with another value the scan would
    // cut the file in the wrong places.
    if (got.record_doubles != expected.record_doubles)
        refuse("written by a build whose report records hold " +
               std::to_string(got.record_doubles) + " figures, not " +
               std::to_string(expected.record_doubles));
    return get_u64(bytes + header_summed_bytes);
}

// One decoded record, reused from record to record.
struct Record {
    std::vector<std::complex<double>> x;
    std::vector<double> packed;
};

void decode_record(const CheckpointHeader& h, const unsigned char* rec, Record& r)
{
    const std::size_t n = static_cast<std::size_t>(h.n);
    const std::size_t k = static_cast<std::size_t>(h.record_doubles);
    r.x.resize(n);
    r.packed.resize(k);
    // Skips the row index, which scan_records has already read and checked.
    const unsigned char* p = rec + 8;
    for (std::size_t j = 0; j < n; ++j, p += 16)
        r.x[j] = {std::bit_cast<double>(get_u64(p)), std::bit_cast<double>(get_u64(p + 8))};
    for (std::size_t j = 0; j < k; ++j, p += 8)
        r.packed[j] = std::bit_cast<double>(get_u64(p));
}

// The records of a checkpoint of `size` bytes until `limit` rows are read,
// each checked and handed to visit in file order; fetch(at, len) gives the
// bytes at offset at. A torn last record is dropped with a note.
template <class Fetch>
CheckpointScan scan_records(const std::string& path, const CheckpointHeader& expected,
                            std::uint64_t seed, std::size_t size, std::size_t limit, Fetch fetch,
                            const CheckpointVisit& visit)
{
    const auto refuse = [&](const std::string& why) -> void {
        throw input_error(path + ": " + why);
    };
    CheckpointScan scan;
    // The offset where the next record may be written. It moves past each accepted record and
    // stays put at a torn one, which open_checkpoint_rows then cuts off.
    scan.valid_bytes = checkpoint_header_bytes;
    const std::size_t rb = checkpoint_record_bytes(expected);
    // Where each row's first record starts; 0 (inside the header) for none yet.
    std::vector<std::size_t> first_at(static_cast<std::size_t>(expected.m), 0);
    std::vector<unsigned char> again;
    Record r;
    std::size_t at = checkpoint_header_bytes;
    for (std::size_t k = 0; at < size && scan.rows < limit; ++k, at += rb) {
        const std::size_t left = size - at;
        const bool complete = left >= rb;
        const unsigned char* rec = fetch(at, complete ? rb : left);
        // complete is tested first, so an incomplete tail is not read beyond its end.
        const bool intact =
            complete && XXH3_64bits_withSeed(rec, rb - 8, seed) == get_u64(rec + rb - 8);
        // With 104-byte records, a bad one with 250 bytes left has a whole record behind it and
        // the file is refused; with 150 left, what follows is only a fragment, and both are
        // dropped.
        if (!intact) {
            // Only the last write can be torn; damage with more records behind it is not a crash's.
            if (left >= 2 * rb)
                refuse("record " + std::to_string(k) + " (bytes " + std::to_string(at) + " to " +
                       std::to_string(at + rb - 1) +
                       ") fails its checksum and more records follow: damaged; remove it to "
                       "start afresh");
            scan.note = path + ": its last record (" + std::to_string(left) + " bytes from byte " +
                        std::to_string(at) + ") is " + (complete ? "damaged" : "incomplete") +
                        ", as a crash leaves it; resuming from the " + std::to_string(k) +
                        " complete rows before it";
            break;
        }
        // A stored value too large for a signed integer turns negative here and is refused with
        // the others out of range.
        const auto row = static_cast<std::int64_t>(get_u64(rec));
        if (row < 0 || row >= expected.m)
            refuse("record " + std::to_string(k) + " holds row " + std::to_string(row) +
                   ", outside 0 .. " + std::to_string(expected.m - 1));
        std::size_t& first = first_at[static_cast<std::size_t>(row)];
        if (first != 0) {
            // Two runs that both finished the row (two jobs of one id, before
            // the lock) wrote the same bytes when they solved it alike: keep the first.
            again.assign(rec, rec + rb);
            // This fetch may refill the buffer that rec points into, which is why the record was
            // copied first.
            if (std::memcmp(fetch(first, rb), again.data(), rb) != 0)
                refuse("row " + std::to_string(row) +
                       " is recorded twice, differently (records at bytes " +
                       std::to_string(first) + " and " + std::to_string(at) +
                       "): remove it to start afresh");
            // The repeated record is kept in the file, but the row is neither visited nor counted
            // again.
            scan.valid_bytes = at + rb;
            continue;
        }
        first = at;
        decode_record(expected, rec, r);
        // x and packed are overwritten by the next record, so a visitor must copy what it wants to
        // keep.
        visit(static_cast<int>(row), r.x, r.packed);
        ++scan.rows;
        scan.valid_bytes = at + rb;
    }
    return scan;
}

// Reads of a file in pieces of at most about checkpoint_read_bytes, a whole
// record at least.
constexpr std::size_t checkpoint_read_bytes = std::size_t{8} << 20;

// Reads a file through one buffer. A pointer from get holds only until the next call, which may
// refill or move the buffer.
struct FileWindow {
    int fd = -1;
    std::string path;
    std::vector<unsigned char> buf;
    std::size_t first = 0, len = 0;  // the file bytes buf holds

    const unsigned char* get(std::size_t at, std::size_t want)
    {
        // A request that is not wholly inside the buffer restarts it at that offset. With bytes 0
        // to 8388607 held, 104 bytes at 8388600 cross the end, so the window is read anew from
        // 8388600.
        if (at < first || at + want > first + len) {
            buf.resize(std::max(want, checkpoint_read_bytes));
            first = at;
            len = 0;
            while (len < want) {
                // pread leaves the file offset alone, so rereading rows during a run does not move
                // the place where the next append writes. It may bring more than was wanted, which
                // later calls use.
                const ssize_t got = pread(fd, buf.data() + len, buf.size() - len,
                                          static_cast<off_t>(at + len));
                if (got < 0 && errno == EINTR)
                    continue;
                // A return of 0 means that the file ended before the wanted bytes, and is reported
                // as an I/O error.
                if (got <= 0)
                    throw input_error(path + ": cannot read: " +
                                      errno_text(got < 0 ? errno : EIO));
                len += static_cast<std::size_t>(got);
            }
        }
        return buf.data() + (at - first);
    }
};

std::size_t file_size(int fd, const std::string& path)
{
    struct stat sb {};
    if (fstat(fd, &sb) != 0)
        throw input_error(path + ": cannot read: " + errno_text(errno));
    return static_cast<std::size_t>(sb.st_size);
}

// The first `limit` rows of the checkpoint open as fd, read through a
// window and checked against h.
CheckpointScan scan_file(int fd, const std::string& path, const CheckpointHeader& h,
                         std::size_t limit, const CheckpointVisit& visit)
{
    FileWindow w{fd, path, {}, 0, 0};
    const std::size_t size = file_size(fd, path);
    // A file shorter than a header is not read at all, so that check_header can report its size in
    // place of a failed read.
    const std::uint64_t seed = check_header(
        path, size, size < checkpoint_header_bytes ? nullptr : w.get(0, checkpoint_header_bytes), h);
    return scan_records(path, h, seed, size, limit,
                        [&](std::size_t at, std::size_t len) { return w.get(at, len); }, visit);
}

// A visitor that keeps every row in rows.
CheckpointVisit keep_in(CheckpointRows& rows)
{
    // Appends the three parts in step: entry k of row belongs to the k-th group of n unknowns and
    // the k-th packed record.
    return [&rows](int row, std::span<const std::complex<double>> x, std::span<const double> packed) {
        rows.row.push_back(row);
        rows.x.insert(rows.x.end(), x.begin(), x.end());
        rows.packed.insert(rows.packed.end(), packed.begin(), packed.end());
    };
}

}  // namespace

CheckpointRows parse_checkpoint(const std::string& path, std::span<const unsigned char> bytes,
                                const CheckpointHeader& expected)
{
    const std::uint64_t seed = check_header(path, bytes.size(), bytes.data(), expected);
    CheckpointRows rows;
    // The whole file is in memory, so fetch ignores the length, and SIZE_MAX sets no limit on the
    // rows.
    const CheckpointScan scan = scan_records(
        path, expected, seed, bytes.size(), SIZE_MAX,
        [&](std::size_t at, std::size_t) { return bytes.data() + at; },
        keep_in(rows));
    rows.valid_bytes = scan.valid_bytes;
    rows.note = scan.note;
    return rows;
}

void create_checkpoint(const std::string& path, const CheckpointHeader& h, CheckpointFile& f)
{
    // The header is written under a temporary name in the same directory and then renamed, so the
    // final name does not appear with a partial header.
    std::string tmp = path + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw output_error(path + ": cannot create: " + errno_text(errno));
    const int slot = cleanup_add_unlink(tmp.c_str());
    // mkstemp creates with 0600; give the file the mode a plain create would.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives the
    // file mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    const auto head = encode_checkpoint_header(h);
    // The fsync comes before the rename, so that the name cannot reach the disk ahead of the
    // header. The descriptor stays valid across the rename and is used for the appends.
    const bool ok = write_all(fd, head.data(), head.size()) && fsync(fd) == 0 &&
                    std::rename(tmp.c_str(), path.c_str()) == 0;
    // Saved at once, because the cleanup calls below may change errno.
    const int e = errno;
    cleanup_remove(slot);
    if (!ok) {
        close(fd);
        unlink(tmp.c_str());
        throw output_error(path + ": cannot create: " + errno_text(e));
    }
    sync_directory_of(path);
    f.path = path;
    f.h = h;
    f.fd = fd;
    start_syncing(f);
}

CheckpointScan open_checkpoint_rows(const std::string& path, const CheckpointHeader& h,
                                    CheckpointFile& f, const CheckpointVisit& visit)
{
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        throw input_error(path + ": cannot open: " + errno_text(errno));
    CheckpointScan scan;
    try {
        // Runs to its end before the file is changed, so a refused checkpoint is left as it was.
        // It does not move the file offset, hence the seek to the end before any append.
        scan = scan_file(fd, path, h, SIZE_MAX, visit);
    } catch (...) {
        close(fd);
        throw;
    }
    // New records must follow the last complete one, not a torn remainder.
    if (ftruncate(fd, static_cast<off_t>(scan.valid_bytes)) != 0 ||
        lseek(fd, 0, SEEK_END) < 0 || fsync(fd) != 0) {
        const int e = errno;
        close(fd);
        throw output_error(path + ": cannot continue it: " + errno_text(e));
    }
    // f takes over the descriptor only now; each failure above closes it and leaves f untouched.
    f.path = path;
    f.h = h;
    f.fd = fd;
    start_syncing(f);
    return scan;
}

void reread_checkpoint_rows(const CheckpointFile& f, std::size_t rows,
                            const CheckpointVisit& visit)
{
    // The limit stops the scan after the rows asked for, so records appended since then are not
    // visited.
    const CheckpointScan scan = scan_file(f.fd, f.path, f.h, rows, visit);
    if (scan.rows != rows)
        throw input_error(f.path + ": changed while the job ran: " + std::to_string(rows) +
                          " rows were read from it, now " + std::to_string(scan.rows));
}

void append_checkpoint_row(CheckpointFile& f, int row, std::span<const std::complex<double>> x,
                           std::span<const double> packed)
{
    encode_checkpoint_record(f.h, row, x, packed, f.buf.data());
    if (!write_all(f.fd, f.buf.data(), f.buf.size()))
        throw output_error(f.path + ": write failed: " + errno_text(errno));
    // The record has been handed to the system but may not be on disk yet; sync_checkpoint_if_due
    // sees to that later.
    f.unsynced = true;
}

void sync_checkpoint_if_due(CheckpointFile& f, std::time_t now, std::time_t period)
{
    // With a period of 60 and the last sync at 1000, nothing happens at 1059 and the fsync runs at
    // 1060. A system crash can thus cost the rows of about one period, which a resumed run solves
    // again.
    if (!f.unsynced || now - f.synced < period)
        return;
    if (fsync(f.fd) != 0)
        throw output_error(f.path + ": fsync failed: " + errno_text(errno));
    f.synced = now;
    f.unsynced = false;
}

void remove_checkpoint(CheckpointFile& f)
{
    if (f.fd >= 0) {
        // Unregistered before the close, so that a signal does not fsync a closed descriptor or
        // one reused for another file. The -1 makes a second call skip this block.
        cleanup_remove(f.signal_slot);
        close(f.fd);
        f.fd = -1;
        unlink(f.path.c_str());
    }
    // The lock is released after the file is gone, and also when no file was open.
    unlock_checkpoint(f.lock);
}

}  // namespace velmora
