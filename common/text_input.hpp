#pragma once
// Buffered, whitespace-separated number reading for the problem files.
//
// The file is read through one fixed-size buffer, never whole: calibration
// problems run to gigabytes and must not be held twice in memory.
// A real is accepted as C's strtod accepts it in the C locale, an integer as
// base-10 strtol with a range check into int; a token must be consumed whole.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Bad or unreadable input; what() is one line naming the file and the field.
struct input_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TextInput {
    std::FILE* fp = nullptr;
    std::string name;
    std::vector<char> buf;
    std::size_t pos = 0;          // next unread byte in buf
    std::size_t end = 0;          // one past the last valid byte in buf
    std::uint64_t base = 0;       // file offset of buf[0]
    std::int64_t size = -1;       // file size, -1 when not a regular file
    bool eof = false;
};

inline constexpr std::size_t text_input_buffer_size = 1 << 16;

// Opens name for reading; throws input_error if it is missing, unreadable or a directory.
void open_input(TextInput& in, const std::string& name);
void close_input(TextInput& in);
// Back to the first byte of an open regular file, to read it again.
void rewind_input(TextInput& in);

// The next token, or an empty view at the end of the file. The view lives until
// the next call.
std::string_view next_token(TextInput& in);

// Reads one value; field and index (-1 for none) name it in error messages.
int read_int(TextInput& in, const char* field, std::int64_t index = -1);
double read_real(TextInput& in, const char* field, std::int64_t index = -1);

// Bytes between the read position and the end of the file, or -1 if unknown.
std::int64_t bytes_left(const TextInput& in);

// A file that still has to supply k values needs at least 2k - 1 more bytes
// (a digit and a separator each); throws if it cannot hold them.
void require_values(const TextInput& in, std::uint64_t k, const char* field);

// Token parsing on its own, for tests and other readers. False if tok is not a
// whole number of that kind.
bool parse_int(std::string_view tok, int& out);
bool parse_real(std::string_view tok, double& out);

std::string field_name(const char* field, std::int64_t index);

// A token or string as a one-line message may show it: in double quotes, cut
// after 40 bytes, control and non-ASCII bytes as \xHH.
std::string quoted(std::string_view tok);

}  // namespace velmora
