// The checkpoint file: what a crash can leave (a cut anywhere, a torn last
// record) is resumed up to the last complete row; anything else that is wrong
// is refused with its reason, never silently used.

#include "checkpoint_file.hpp"
#include "command_line.hpp"
#include "test_support.hpp"
#include "text_input.hpp"

#include <complex>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora {

namespace {

using cplx = std::complex<double>;

constexpr int n = 3, r = 5, rows_written = 4;

CheckpointHeader header()
{
    CheckpointHeader h;
    h.m = 10;
    h.n = n;
    h.p = 12;
    h.record_doubles = r;
    h.problem = 0x1111;
    h.magnitudes = 0x2222;
    h.options = 0x3333;
    return h;
}

// Rows 7, 2, 9, 0 (the order rows finish in), entries and records with
// awkward bit patterns: -0, a NaN, an infinity, a subnormal.
std::vector<unsigned char> file_bytes(const CheckpointHeader& h)
{
    std::vector<unsigned char> b = encode_checkpoint_header(h);
    const int rows[rows_written] = {7, 2, 9, 0};
    for (int k = 0; k < rows_written; ++k) {
        const std::vector<cplx> x = {{-0.0, 1.0 / 3 + k}, {NAN, INFINITY}, {4.9e-324, -k - 0.5}};
        const std::vector<double> packed = {1e-3 * k, 100.0 + k, 1, 2.5e-9, 0};
        std::vector<unsigned char> rec(checkpoint_record_bytes(h));
        encode_checkpoint_record(h, rows[k], x, packed, rec.data());
        b.insert(b.end(), rec.begin(), rec.end());
    }
    return b;
}

std::string refusal(const std::vector<unsigned char>& bytes, const CheckpointHeader& expected)
{
    try {
        parse_checkpoint("checkpoint9.bin", bytes, expected);
    } catch (const input_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(CheckpointFile, RowsReadBackBitForBitInFileOrder)
{
    const CheckpointHeader h = header();
    EXPECT_EQ(checkpoint_record_bytes(h), std::size_t{8 * (2 * n + r + 2)});
    const CheckpointRows rows = parse_checkpoint("c", file_bytes(h), h);
    EXPECT_EQ(rows.row, (std::vector<int>{7, 2, 9, 0}));
    EXPECT_TRUE(rows.note.empty());
    EXPECT_EQ(rows.valid_bytes, checkpoint_header_bytes + rows_written * checkpoint_record_bytes(h));
    ASSERT_EQ(rows.x.size(), std::size_t{rows_written * n});
    EXPECT_TRUE(std::signbit(rows.x[0].real()));
    EXPECT_EQ(rows.x[3].imag(), 1.0 / 3 + 1);
    EXPECT_TRUE(std::isnan(rows.x[1].real()));
    EXPECT_EQ(rows.x[1].imag(), INFINITY);
    EXPECT_EQ(rows.x[2].real(), 4.9e-324);
    EXPECT_EQ(rows.packed[r * 3 + 1], 103.0);
}

// A crash stops the file at any byte: inside the header nothing is usable
// (and the header is never left half-written at the real name), inside a
// record the rows before it are.
TEST(CheckpointFile, ACutFileResumesUpToItsLastCompleteRow)
{
    const CheckpointHeader h = header();
    const std::vector<unsigned char> full = file_bytes(h);
    const std::size_t rb = checkpoint_record_bytes(h);
    for (std::size_t len = 0; len < full.size(); ++len) {
        SCOPED_TRACE("cut at " + std::to_string(len) + " bytes");
        const std::vector<unsigned char> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
        if (len < checkpoint_header_bytes) {
            EXPECT_NE(refusal(cut, h).find("damaged"), std::string::npos);
            continue;
        }
        const CheckpointRows rows = parse_checkpoint("c", cut, h);
        const std::size_t complete = (len - checkpoint_header_bytes) / rb;
        EXPECT_EQ(rows.row.size(), complete);
        EXPECT_EQ(rows.valid_bytes, checkpoint_header_bytes + complete * rb);
        const bool torn = (len - checkpoint_header_bytes) % rb != 0;
        EXPECT_EQ(rows.note.empty(), !torn) << rows.note;
    }
}

TEST(CheckpointFile, DamageIsDroppedOnlyInTheLastRecordAndRefusedElsewhere)
{
    const CheckpointHeader h = header();
    const std::size_t rb = checkpoint_record_bytes(h);
    struct Case {
        std::size_t byte;  // flipped
        const char* expect;  // in the refusal; nullptr: resumed with the last record dropped
    } cases[] = {
        {0, "not a checkpoint"},
        {8 + 3, "header fails its checksum"},
        {checkpoint_header_bytes - 1, "header fails its checksum"},
        {checkpoint_header_bytes + 8, "record 0"},
        {checkpoint_header_bytes + 2 * rb + rb - 1, "record 2"},
        {checkpoint_header_bytes + 3 * rb, nullptr},
        {checkpoint_header_bytes + 3 * rb + 20, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.byte));
        std::vector<unsigned char> bytes = file_bytes(h);
        bytes[c.byte] ^= 0x10;
        if (c.expect) {
            EXPECT_NE(refusal(bytes, h).find(c.expect), std::string::npos) << refusal(bytes, h);
            continue;
        }
        const CheckpointRows rows = parse_checkpoint("c", bytes, h);
        EXPECT_EQ(rows.row.size(), std::size_t{rows_written - 1});
        EXPECT_NE(rows.note.find("damaged"), std::string::npos) << rows.note;
    }
}

TEST(CheckpointFile, ACheckpointOfAnotherRunIsRefusedWithTheReason)
{
    const CheckpointHeader h = header();
    const std::vector<unsigned char> bytes = file_bytes(h);
    struct Case {
        void (*change)(CheckpointHeader&);
        const char* expect;
    } cases[] = {
        {[](CheckpointHeader& e) { e.m = 11; }, "rows"},
        {[](CheckpointHeader& e) { e.n = 4; }, "n = 3"},
        {[](CheckpointHeader& e) { e.problem ^= 1; }, "another problem"},
        {[](CheckpointHeader& e) { e.magnitudes ^= 1; }, "other magnitudes"},
        {[](CheckpointHeader& e) { e.options ^= 1; }, "other options"},
        {[](CheckpointHeader& e) { e.record_doubles = 6; }, "figures"},
    };
    for (const Case& c : cases) {
        CheckpointHeader expected = h;
        c.change(expected);
        const std::string why = refusal(bytes, expected);
        SCOPED_TRACE(why);
        EXPECT_EQ(why.rfind("checkpoint9.bin: ", 0), 0u);
        EXPECT_NE(why.find(c.expect), std::string::npos);
    }
}

// A row recorded twice alike (two jobs that both solved it, before the lock
// kept the second out) is read once, from its first record; recorded twice
// differently, or outside the problem, it is refused.
TEST(CheckpointFile, ARowRecordedTwiceAlikeIsReadOnceAndOtherwiseRefused)
{
    CheckpointHeader h = header();
    const std::size_t rb = checkpoint_record_bytes(h);
    std::vector<cplx> x(n);
    const std::vector<double> packed(r);
    std::vector<unsigned char> rec(rb);
    const auto with_rows = [&](std::vector<unsigned char> bytes, std::initializer_list<int> rows) {
        for (const int row : rows) {
            encode_checkpoint_record(h, row, x, packed, rec.data());
            bytes.insert(bytes.end(), rec.begin(), rec.end());
        }
        return bytes;
    };
    const std::vector<unsigned char> alike = with_rows(encode_checkpoint_header(h), {4, 1, 4, 1, 6});
    const CheckpointRows rows = parse_checkpoint("c", alike, h);
    EXPECT_EQ(rows.row, (std::vector<int>{4, 1, 6}));
    EXPECT_EQ(rows.valid_bytes, alike.size());
    EXPECT_TRUE(rows.note.empty());

    std::vector<unsigned char> differ = with_rows(encode_checkpoint_header(h), {4, 1});
    x[2] = {0, 1e-300};
    differ = with_rows(differ, {4});
    EXPECT_NE(refusal(differ, h).find("row 4 is recorded twice, differently"), std::string::npos)
        << refusal(differ, h);

    h.m = 3;
    const std::vector<unsigned char> out = with_rows(encode_checkpoint_header(h), {3});
    EXPECT_NE(refusal(out, h).find("outside 0 .. 2"), std::string::npos) << refusal(out, h);
}

// A record copied from another checkpoint (another header) does not pass as this one's.
TEST(CheckpointFile, RecordsAreTiedToTheirHeader)
{
    CheckpointHeader a = header(), b = header();
    b.options ^= 0x40;
    std::vector<unsigned char> bytes = encode_checkpoint_header(a);
    std::vector<unsigned char> rec(checkpoint_record_bytes(b));
    encode_checkpoint_record(b, 1, std::vector<cplx>(n), std::vector<double>(r), rec.data());
    for (int k = 0; k < 2; ++k)
        bytes.insert(bytes.end(), rec.begin(), rec.end());
    EXPECT_NE(refusal(bytes, a).find("record 0"), std::string::npos);
}

TEST(CheckpointFile, OptionsDigestCoversWhatChangesResultsOnly)
{
    const RunOptions base;
    const std::uint64_t d0 = options_digest(base);
    RunOptions o = base;
    o.report = true;
    o.id = "other";
    EXPECT_EQ(options_digest(o), d0);
    const std::vector<RunOptions (*)()> changed = {
        [] { RunOptions x; x.normalize = true; return x; },
        [] { RunOptions x; x.tries = 2; return x; },
        [] { RunOptions x; x.residual_tol = 0.5; return x; },
        [] { RunOptions x; x.seed = 0u; return x; },
        [] { RunOptions x; x.seed = 1u; return x; },
    };
    std::vector<std::uint64_t> seen = {d0};
    for (const auto& make : changed) {
        const std::uint64_t d = options_digest(make());
        for (const std::uint64_t s : seen)
            EXPECT_NE(d, s);
        seen.push_back(d);
    }
}

// Read from disk in pieces, as a run that must not hold every row does: a
// file of several pieces, records straddling their edges, a torn tail. Every
// row arrives in file order, the tail is cut off, and reading the rows back
// later finds them again, or says the file changed.
TEST(CheckpointFile, StreamedFromDiskInPiecesAndReadBackLater)
{
    TempDir dir;
    CheckpointHeader h = header();
    h.m = 100000;
    const int written = 90000;  // about 9 MiB of records
    std::vector<unsigned char> b = encode_checkpoint_header(h);
    const std::size_t rb = checkpoint_record_bytes(h);
    const auto row_of = [&](int k) { return static_cast<int>((static_cast<long>(k) * 7919) % h.m); };
    for (int k = 0; k < written; ++k) {
        const std::vector<cplx> x = {{-0.0, k + 0.5}, {NAN, INFINITY}, {4.9e-324, -1.0 * k}};
        const std::vector<double> packed(r, k);
        const std::size_t at = b.size();
        b.resize(at + rb);
        encode_checkpoint_record(h, row_of(k), x, packed, b.data() + at);
    }
    const std::size_t whole = b.size();
    b.resize(whole + 50, 0xAB);  // a torn last write
    const std::string path = dir / "checkpoint9.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));

    CheckpointFile f;
    int k = 0;
    bool in_order = true;
    const CheckpointScan scan = open_checkpoint_rows(
        path, h, f, [&](int row, std::span<const cplx> x, std::span<const double> packed) {
            in_order = in_order && row == row_of(k) && x[0].imag() == k + 0.5 &&
                       x[2].imag() == -k && packed[0] == k;
            ++k;
        });
    EXPECT_TRUE(in_order);
    EXPECT_EQ(scan.rows, static_cast<std::size_t>(written));
    EXPECT_EQ(scan.valid_bytes, whole);
    EXPECT_NE(scan.note.find("incomplete"), std::string::npos) << scan.note;
    EXPECT_EQ(std::filesystem::file_size(path), whole) << "the torn tail is cut off";

    k = 0;
    reread_checkpoint_rows(f, 80000, [&](int row, std::span<const cplx> x, std::span<const double>) {
        in_order = in_order && row == row_of(k) && x[0].imag() == k + 0.5;
        ++k;
    });
    EXPECT_TRUE(in_order);
    EXPECT_EQ(k, 80000);

    // A record damaged since: no longer the rows that were read.
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(checkpoint_header_bytes + 5 * rb + 20));
    io.put('\x5A');
    io.close();
    EXPECT_THROW(reread_checkpoint_rows(f, 80000, [](int, std::span<const cplx>, std::span<const double>) {}),
                 input_error);
    remove_checkpoint(f);
}

// Read from disk too, a duplicate is skipped, and reading the rows back finds
// the same rows.
TEST(CheckpointFile, ARowRecordedTwiceAlikeIsSkippedOnDiskAndOnReadBack)
{
    TempDir dir;
    const CheckpointHeader h = header();
    std::vector<unsigned char> b = file_bytes(h);  // rows 7, 2, 9, 0
    const std::size_t rb = checkpoint_record_bytes(h);
    // Row 2's record again, then row 9's.
    b.insert(b.end(), b.begin() + checkpoint_header_bytes + rb, b.begin() + checkpoint_header_bytes + 3 * rb);
    const std::string path = dir / "checkpoint9.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
    CheckpointFile f;
    std::vector<int> seen;
    const CheckpointScan scan = open_checkpoint_rows(
        path, h, f, [&](int row, std::span<const cplx>, std::span<const double>) { seen.push_back(row); });
    EXPECT_EQ(seen, (std::vector<int>{7, 2, 9, 0}));
    EXPECT_EQ(scan.rows, 4u);
    EXPECT_EQ(scan.valid_bytes, b.size());
    seen.clear();
    reread_checkpoint_rows(f, scan.rows, [&](int row, std::span<const cplx>, std::span<const double>) {
        seen.push_back(row);
    });
    EXPECT_EQ(seen, (std::vector<int>{7, 2, 9, 0}));
    remove_checkpoint(f);
}

// One job per checkpoint: a second lock is refused at once, naming the holder's
// host and pid; the holder's unlock removes the lock file; a lock file that no
// one holds (left by a killed job) is taken over whatever it says.
TEST(CheckpointLock, ASecondJobIsRefusedNamingTheFirst)
{
    TempDir dir;
    const std::string ckpt = dir / "checkpoint9.bin";
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    CheckpointLock first, second;
    lock_checkpoint(ckpt, first);
    EXPECT_EQ(read_text(checkpoint_lock_name(ckpt)),
              std::string(host) + " " + std::to_string(getpid()) + "\n");
    try {
        lock_checkpoint(ckpt, second);
        ADD_FAILURE() << "a second lock was taken";
    } catch (const input_error& e) {
        const std::string why = e.what();
        EXPECT_EQ(why.rfind(ckpt + ": in use by another job (host " + host + ", pid " +
                                std::to_string(getpid()) + ")", 0),
                  0u)
            << why;
    }
    EXPECT_EQ(second.fd, -1);
    unlock_checkpoint(first);
    EXPECT_FALSE(std::filesystem::exists(checkpoint_lock_name(ckpt)));

    write_text(checkpoint_lock_name(ckpt), "elsewhere 1\n");
    lock_checkpoint(ckpt, second);
    EXPECT_EQ(read_text(checkpoint_lock_name(ckpt)),
              std::string(host) + " " + std::to_string(getpid()) + "\n");
    unlock_checkpoint(second);
}

}  // namespace velmora
