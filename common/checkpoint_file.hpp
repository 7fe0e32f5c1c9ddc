#pragma once
// The checkpoint of a long calibration, checkpoint<id>.bin: a fixed header,
// then one record per finished row, appended as rows finish (in whatever order
// they finish). Every number is 8 little-endian bytes; reals are their IEEE 754
// bit patterns, so a checkpoint moves between machines and reads back bit for bit.
//
//   header, 80 bytes: magic "VLMCKPT" 0x01 | m | n | p | doubles per report
//     record | problem digest | digest of y in row order | options digest |
//     0 (reserved) | checksum: XXH3-64 of the 72 bytes before it
//   record, 8 (2n + r + 2) bytes: row | its n entries, real part first (2n
//     reals) | its report record, packed (r reals) | checksum: XXH3-64 of the
//     record's bytes before it, seeded with the header's checksum
//
// Records are only ever appended, each with one write, and the header is in
// place before the first record is, so a crash at any instant leaves a valid
// header followed by complete records and at most one torn record at the end.
// Seeding the record checksums with the header's ties each record to its file.

#include "checkpoint_lock.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmora {

inline std::string checkpoint_file_name(const std::string& id) { return "checkpoint" + id + ".bin"; }

struct CheckpointHeader {
    std::int64_t m = 0, n = 0, p = 0, record_doubles = 0;
    std::uint64_t problem = 0;     // problem_digest of the calibration layout
    std::uint64_t magnitudes = 0;  // magnitudes_digest(y)
    std::uint64_t options = 0;     // options_digest
};

inline constexpr std::size_t checkpoint_header_bytes = 80;
std::size_t checkpoint_record_bytes(const CheckpointHeader& h);

// The header's options digest comes from the command line's options_digest
// (command_line.hpp): the file layer knows no command line.
std::uint64_t magnitudes_digest(std::span<const double> y);

std::vector<unsigned char> encode_checkpoint_header(const CheckpointHeader& h);
// checkpoint_record_bytes(h) bytes into out.
void encode_checkpoint_record(const CheckpointHeader& h, std::int64_t row,
                              std::span<const std::complex<double>> x,
                              std::span<const double> packed, unsigned char* out);

struct CheckpointRows {
    std::vector<int> row;                 // in file order
    std::vector<std::complex<double>> x;  // n entries per row, in that order
    std::vector<double> packed;           // record_doubles per row, in that order
    std::size_t valid_bytes = 0;          // the header and the complete records
    std::string note;                     // what was dropped at the end, if anything
};

// Reads a whole checkpoint's bytes. A torn last record (what a crash leaves)
// is dropped, and note says so. A row recorded again with the same bytes is
// read once, from its first record. Throws input_error naming path and the
// reason when the file is not a checkpoint, belongs to another problem, to
// other magnitudes or to other options, is damaged anywhere but at its end, or
// records a row twice differently.
CheckpointRows parse_checkpoint(const std::string& path, std::span<const unsigned char> bytes,
                                const CheckpointHeader& expected);

// One row of a checkpoint as it is read: its index, n entries, packed record.
using CheckpointVisit = std::function<void(int row, std::span<const std::complex<double>> x,
                                           std::span<const double> packed)>;

struct CheckpointScan {
    std::size_t rows = 0;         // rows read (a row recorded twice alike counts once)
    std::size_t valid_bytes = 0;  // the header and those records
    std::string note;             // what was dropped at the end, if anything
};

// An open checkpoint that rows are appended to.
struct CheckpointFile {
    std::string path;
    CheckpointHeader h;
    int fd = -1;
    int signal_slot = -1;       // fsync on SIGTERM, SIGINT, SIGHUP
    std::time_t synced = 0;     // when it was last fsynced
    bool unsynced = false;      // rows written since
    std::vector<unsigned char> buf;
    CheckpointLock lock;        // taken before the file is opened or made
};

// Creates path afresh. The header is written to a temporary file that is
// synced and renamed into place, so path never holds a partial header.
// Throws output_error.
void create_checkpoint(const std::string& path, const CheckpointHeader& h, CheckpointFile& f);

// Opens an existing checkpoint for appending: checked as parse_checkpoint
// checks it, reading the file in pieces of a few MiB and handing each row to
// visit in file order (memory does not grow with the checkpoint), then cut
// back to its valid bytes. Throws input_error or output_error.
CheckpointScan open_checkpoint_rows(const std::string& path, const CheckpointHeader& h,
                                    CheckpointFile& f, const CheckpointVisit& visit);

// The first `rows` rows of the open checkpoint f once more, checked again
// and handed to visit in file order, in pieces of a few MiB (the rows an
// earlier run left, read back when the result is written). Throws input_error
// when they no longer read as they did.
void reread_checkpoint_rows(const CheckpointFile& f, std::size_t rows,
                            const CheckpointVisit& visit);

// One write(2) of one record; throws output_error.
void append_checkpoint_row(CheckpointFile& f, int row, std::span<const std::complex<double>> x,
                           std::span<const double> packed);

// fsync when rows were written and the last sync is at least period seconds old.
void sync_checkpoint_if_due(CheckpointFile& f, std::time_t now, std::time_t period);

// Closes and removes the file (after the result it led to is written), then
// its lock.
void remove_checkpoint(CheckpointFile& f);

}  // namespace velmora
