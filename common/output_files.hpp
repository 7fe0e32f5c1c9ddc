#pragma once
// Writing output files so that a reader only ever sees a complete file or the
// old one. Each file is written to a temporary in its own directory and renamed
// over the target only once complete: where the file system offers O_TMPFILE
// the temporary has no name until it is complete (so even SIGKILL during the
// write leaves nothing), elsewhere it is a mkstemp file
// "<target>.tmp.<host>.<pid>.XXXXXX", marked with its writer's host and pid. A
// signal that ends the process during the write removes the named temporary
// (see signals.hpp); one that SIGKILL left behind is removed by the next write
// of the same target on the same host, once no process has that pid. A
// replaced file keeps its permission bits; a new one gets 0666 less the umask.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace velmora {

struct output_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// write fills the stream; false on a write error.
struct OutputFile {
    std::string path;
    std::function<bool(std::FILE*)> write;
};

// How the temporary is made: unnamed where the file system allows it, or always
// a named mkstemp file (the portable path, kept selectable for tests).
enum class TempKind { unnamed_if_possible, named };

// Writes the files as one set. Every target is checked first (not a directory,
// its directory writable; stale temporaries of it removed), then every
// temporary is written completely, then they are renamed into place in the
// order given. A failure before the first rename
// removes every temporary and leaves every old file as it was; a failed rename
// after the first names the files already in place ("output7.txt written,
// report7.txt not"). Throws output_error naming the file.
void write_files_together(std::span<const OutputFile> files,
                          TempKind kind = TempKind::unnamed_if_possible);

// The two halves of a replacement, for writers that create the file themselves
// by name (the HDF5 library). reserve_temp_file checks path as a set write does,
// creates an empty marked temporary with the bits the finished file gets,
// registers it for removal on a signal and returns its name; replace_file
// renames it over path; discard_temp_file removes it after a failed write. Each
// drops the registration; a failed replace removes the temporary. They throw
// output_error naming path.
std::string reserve_temp_file(const std::string& path);
void replace_file(const std::string& tmp, const std::string& path);
void discard_temp_file(const std::string& tmp);

// what (a message naming tmp first) naming path instead: the user asked for
// path and never sees the temporary's name.
std::string naming_target(const std::string& what, const std::string& tmp, const std::string& path);

// For writers whose library may lose a write error (MPI-IO's collective
// writes print ENOSPC and report success). reserve_file_space allocates the
// first bytes of tmp on its disk (a shorter tmp grows to that length; its
// contents stay as they are), so that writes into them cannot run out of
// space. settle_file forces tmp to disk and checks that
// it is at least bytes long. Both throw output_error naming path.
void reserve_file_space(const std::string& tmp, std::uint64_t bytes, const std::string& path);
void settle_file(const std::string& tmp, std::uint64_t bytes, const std::string& path);

// A member of a set that its own writer has already written completely into
// tmp (from reserve_temp_file): it is only renamed, in its turn, with the others.
OutputFile prepared_output(const std::string& path, const std::string& tmp);

// One file on its own.
void write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace velmora
