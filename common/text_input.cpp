#include "text_input.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace velmora {

namespace {

// The C locale's white space: ' ' and '\t' '\n' '\v' '\f' '\r' (9 to 13). Any byte
// above ' ' is not, which settles the common case in one comparison.
inline bool is_space(char ch)
{
    const auto u = static_cast<unsigned char>(ch);
    return u <= ' ' && (u == ' ' || (u >= '\t' && u <= '\r'));
}

[[noreturn]] void fail(const TextInput& in, const std::string& what)
{
    throw input_error(in.name + ": " + what);
}

// Moves the unread tail to the front and fills the rest of the buffer.
void refill(TextInput& in)
{
    const std::size_t keep = in.end - in.pos;
    if (keep > 0 && in.pos > 0)
        std::memmove(in.buf.data(), in.buf.data() + in.pos, keep);
    in.base += in.pos;
    in.pos = 0;
    in.end = keep;
    while (!in.eof && in.end < in.buf.size()) {
        const std::size_t got = std::fread(in.buf.data() + in.end, 1, in.buf.size() - in.end, in.fp);
        in.end += got;
        if (got == 0) {
            if (std::ferror(in.fp))
                fail(in, std::string("read error: ") + std::strerror(errno));
            in.eof = true;
        }
    }
}

// The next token; field and index name what it is read for in the one error
// that can arise here, a token too long for the buffer (nullptr: after the last field).
std::string_view token(TextInput& in, const char* field, std::int64_t index)
{
    for (;;) {
        while (in.pos < in.end && is_space(in.buf[in.pos]))
            ++in.pos;
        if (in.pos < in.end)
            break;
        if (in.eof)
            return {};
        refill(in);
    }
    std::size_t k = in.pos;
    for (;;) {
        while (k < in.end && !is_space(in.buf[k]))
            ++k;
        if (k < in.end || in.eof)
            break;
        // The token runs to the end of the buffer: bring it to the front and read on.
        const std::size_t len = k - in.pos;
        if (in.pos == 0 && len == in.buf.size())
            fail(in, (field ? field_name(field, index) : std::string("after the last field")) +
                         ": a token of " + std::to_string(in.buf.size()) + " bytes or more");
        refill(in);
        k = len;
    }
    const std::string_view tok(in.buf.data() + in.pos, k - in.pos);
    in.pos = k;
    return tok;
}

}  // namespace

std::string field_name(const char* field, std::int64_t index)
{
    std::string s = field;
    if (index >= 0) {
        s += '[';
        s += std::to_string(index);
        s += ']';
    }
    return s;
}

// The token as it may appear in a one-line message: a control byte (a line
// break inside a token is impossible, but ESC, NUL and the like are not) or a
// byte outside ASCII is shown as \xHH, so the message can neither garble a
// terminal nor be cut short by a NUL.
std::string quoted(std::string_view tok)
{
    constexpr std::size_t shown = 40;
    std::string s = "\"";
    for (const char ch : tok.substr(0, shown)) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u < 0x7f && ch != '\\') {
            s += ch;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            s += hex;
        }
    }
    if (tok.size() > shown)
        s += "...";
    return s + "\"";
}

void open_input(TextInput& in, const std::string& name)
{
    in = TextInput{};
    in.name = name;
    in.fp = std::fopen(name.c_str(), "r");
    if (!in.fp)
        fail(in, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(fileno(in.fp), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            close_input(in);
            fail(in, "cannot open: is a directory");
        }
        if (S_ISREG(st.st_mode))
            in.size = st.st_size;
    }
    in.buf.resize(text_input_buffer_size);
}

void close_input(TextInput& in)
{
    if (in.fp)
        std::fclose(in.fp);
    in.fp = nullptr;
    in.buf = {};
    in.pos = in.end = 0;
}

void rewind_input(TextInput& in)
{
    std::rewind(in.fp);
    in.pos = in.end = 0;
    in.base = 0;
    in.eof = false;
}

std::string_view next_token(TextInput& in)
{
    return token(in, nullptr, -1);
}

bool parse_int(std::string_view tok, int& out)
{
    const char* first = tok.data();
    const char* last = first + tok.size();
    // strtol takes one optional sign; from_chars takes only '-'.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return false;
    }
    long v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v, 10);
    if (ec != std::errc{} || ptr != last || first == last)
        return false;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool parse_real(std::string_view tok, double& out)
{
    if (tok.empty())
        return false;
    const char* first = tok.data();
    const char* last = first + tok.size();
    if (*first != '+') {
        double v = 0;
        const auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
        if (ec == std::errc{} && ptr == last) {
            out = v;
            return true;
        }
    }
    // Hexadecimal forms, a leading '+' and out-of-range magnitudes (which strtod
    // turns into +-inf or a denormal or zero) go the slow way.
    const std::string s(tok);
    errno = 0;
    char* endp = nullptr;
    const double v = std::strtod(s.c_str(), &endp);
    if (endp != s.c_str() + s.size())
        return false;
    out = v;
    return true;
}

namespace {

// Bytes a number may need to be seen whole in the buffer on the fast path.
constexpr std::size_t lookahead = 64;

// Skips white space and makes sure at least `lookahead` bytes follow (or the
// rest of the file). False at the end of the file.
bool at_token(TextInput& in)
{
    for (;;) {
        while (in.pos < in.end && is_space(in.buf[in.pos]))
            ++in.pos;
        if (in.end - in.pos >= lookahead || in.eof)
            return in.pos < in.end;
        refill(in);
    }
}

// from_chars stops at the first byte that cannot continue the number; the
// number is the whole token only if white space or the end of the file follows.
bool ends_token(const TextInput& in, const char* ptr)
{
    const char* last = in.buf.data() + in.end;
    return ptr < last ? is_space(*ptr) : in.eof;
}

}  // namespace

// Both readers first try the number where it lies in the buffer, which saves a
// separate scan for the token's end; anything unusual (a sign '+', hexadecimal,
// out of range, a token cut by the buffer's end, a malformed token) goes through
// the whole-token path, which also gives the error messages.
int read_int(TextInput& in, const char* field, std::int64_t index)
{
    if (at_token(in)) {
        // Plain decimal digits with an optional '-'; at most 18 of them cannot overflow.
        const char* p = in.buf.data() + in.pos;
        const char* const last = in.buf.data() + in.end;
        const bool neg = *p == '-';
        p += neg;
        const char* const digits = p;
        long long v = 0;
        while (p < last && p - digits < 18 && static_cast<unsigned char>(*p - '0') < 10)
            v = 10 * v + (*p++ - '0');
        v = neg ? -v : v;
        if (p > digits && ends_token(in, p) && v >= INT_MIN && v <= INT_MAX) {
            in.pos = static_cast<std::size_t>(p - in.buf.data());
            return static_cast<int>(v);
        }
    }
    const std::string_view tok = token(in, field, index);
    if (tok.empty())
        fail(in, field_name(field, index) + ": file ends early");
    int v = 0;
    if (!parse_int(tok, v))
        fail(in, field_name(field, index) + ": expected an integer, found " + quoted(tok));
    return v;
}

double read_real(TextInput& in, const char* field, std::int64_t index)
{
    if (at_token(in) && in.buf[in.pos] != '+') {
        const char* first = in.buf.data() + in.pos;
        double v = 0;
        const auto [ptr, ec] =
            std::from_chars(first, in.buf.data() + in.end, v, std::chars_format::general);
        if (ec == std::errc{} && ends_token(in, ptr)) {
            in.pos = static_cast<std::size_t>(ptr - in.buf.data());
            return v;
        }
    }
    const std::string_view tok = token(in, field, index);
    if (tok.empty())
        fail(in, field_name(field, index) + ": file ends early");
    double v = 0;
    if (!parse_real(tok, v))
        fail(in, field_name(field, index) + ": expected a number, found " + quoted(tok));
    return v;
}

std::int64_t bytes_left(const TextInput& in)
{
    if (in.size < 0)
        return -1;
    return in.size - static_cast<std::int64_t>(in.base + in.pos);
}

void require_values(const TextInput& in, std::uint64_t k, const char* field)
{
    const std::int64_t left = bytes_left(in);
    if (k == 0 || left < 0)
        return;
    if (left == 0 || k - 1 > (static_cast<std::uint64_t>(left) - 1) / 2)
        fail(in, std::string(field) + ": the sizes promise " + std::to_string(k) +
                     " more values but the file holds only " + std::to_string(left) + " more bytes");
}

}  // namespace velmora
