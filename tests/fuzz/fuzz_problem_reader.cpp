// libFuzzer target over the problem-file reader.
//
// Every input is a plain problem file. It is read in both layouts, with and
// without the magnitudes, and must either load or throw input_error; anything
// else (a crash, a sanitizer report, another exception, a broken invariant
// below) is a finding. Checked on every input:
//   - an independent reading (whitespace-split tokens, each parsed whole by
//     strtol or strtod, the same checks in the same order) gives the same
//     outcome: the same values bit for bit on success, the same field named on
//     failure, a warning exactly when something follows y;
//   - a loaded pattern is safe to loop over: jc starts at 0, never decreases,
//     ends at nnz, every ir lies in 0 .. rows-1, y holds exactly y_count values;
//   - an error is one printable line "<file>: <field>...", naming a known field;
//   - reading without y is a prefix of reading with y: a failure without y is a
//     failure with y, and a success with y has the same header, settings and pattern;
//   - leading whitespace that puts the read buffer's boundary inside the data
//     changes nothing (the refill path sees a token split in two);
//   - every short token parses as strtol / strtod would parse it whole, and a
//     parsed real is written to the result file exactly as printf("%0.16f").

#include "problem_file.hpp"
#include "result_file.hpp"
#include "text_input.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace velmora {

namespace {

// A file in memory that read_problem can open by name, so the reader runs
// exactly as on disk (fstat gives the size its limit checks use).
struct MemFile {
    int fd = -1;
    std::string name;

    explicit MemFile(const char* tag)
    {
        fd = memfd_create(tag, 0);
        if (fd < 0)
            std::abort();
        name = "/proc/self/fd/" + std::to_string(fd);
    }

    void assign(const std::string& pad, const std::uint8_t* data, std::size_t size) const
    {
        if (ftruncate(fd, 0) != 0)
            std::abort();
        if (!pad.empty() && pwrite(fd, pad.data(), pad.size(), 0) != static_cast<ssize_t>(pad.size()))
            std::abort();
        if (size > 0 && pwrite(fd, data, size, static_cast<off_t>(pad.size())) != static_cast<ssize_t>(size))
            std::abort();
    }
};

struct Outcome {
    bool ok = false;
    std::string error;  // what() without the file name
    Problem pb;
};

void check(bool cond, const char* what)
{
    if (!cond) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_settings(const SolverSettings& a, const SolverSettings& b)
{
    return same_bits(a.delta, b.delta) && same_bits(a.p_prms[0], b.p_prms[0]) &&
           same_bits(a.p_prms[1], b.p_prms[1]) && same_bits(a.p_prms[2], b.p_prms[2]) &&
           a.t_max == b.t_max && same_bits(a.eps, b.eps) && a.disp == b.disp &&
           same_bits(a.damp, b.damp) && same_bits(a.vnf, b.vnf);
}

bool same_y(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!same_bits(a[k], b[k]))
            return false;
    return true;
}

// Every message names one of these before its first ':' (or '[' for an element).
bool names_a_field(std::string_view msg)
{
    static const char* const fields[] = {"m", "n", "p", "nnz", "delta", "rho", "xm", "xv",
                                         "t_max", "eps", "disp", "damp", "vnf", "jc", "ir", "y",
                                         "jc, ir", "jc, ir, y", "m, n", "m, n, p"};
    const std::size_t cut = msg.find_first_of(":[");
    if (cut == std::string_view::npos)
        return false;
    const std::string_view head = msg.substr(0, cut);
    for (const char* f : fields)
        if (head == f)
            return true;
    return false;
}

Outcome load(const MemFile& f, Layout layout, bool with_y)
{
    Outcome r;
    try {
        read_problem(f.name, layout, with_y, 0, r.pb);
        r.ok = true;
    } catch (const input_error& e) {
        const std::string msg = e.what();
        const std::string prefix = f.name + ": ";
        check(msg.compare(0, prefix.size(), prefix) == 0, "message starts with the file name");
        r.error = msg.substr(prefix.size());
        for (const char ch : r.error)
            check(ch >= 0x20 && ch < 0x7f, "message is one printable line");
        check(names_a_field(r.error), "message names a field");
    }
    if (r.ok) {
        const Problem& pb = r.pb;
        const int rows = layout == Layout::recovery ? pb.m : pb.p;
        check(pb.m >= 0 && pb.n >= 0 && pb.p >= 0 && pb.nnz >= 0, "sizes are not negative");
        check(pb.jc.size() == static_cast<std::size_t>(pb.n) + 1, "jc holds n + 1 values");
        check(pb.ir.size() == static_cast<std::size_t>(pb.nnz), "ir holds nnz values");
        check(pb.jc[0] == 0 && pb.jc[static_cast<std::size_t>(pb.n)] == pb.nnz, "jc runs from 0 to nnz");
        for (std::size_t i = 1; i < pb.jc.size(); ++i)
            check(pb.jc[i - 1] <= pb.jc[i], "jc does not decrease");
        for (const int row : pb.ir)
            check(row >= 0 && row < rows, "ir lies in 0 .. rows-1");
        check(pb.y.size() == (with_y ? y_count(pb, layout) : 0), "y holds y_count values");
        check(with_y || pb.warning.empty(), "no leftover warning without y");
    }
    return r;
}

void check_prefix(const Outcome& without_y, const Outcome& with_y)
{
    if (!without_y.ok) {
        check(!with_y.ok, "a failure without y is a failure with y");
        return;
    }
    if (!with_y.ok)
        return;
    const Problem& a = without_y.pb;
    const Problem& b = with_y.pb;
    check(a.m == b.m && a.n == b.n && a.p == b.p && a.nnz == b.nnz, "same header");
    check(same_settings(a.s, b.s), "same settings");
    check(a.jc == b.jc && a.ir == b.ir, "same pattern");
}

void check_same(const Outcome& a, const Outcome& b)
{
    check(a.ok == b.ok, "padding does not change success");
    check(a.error == b.error, "padding does not change the message");
    if (a.ok) {
        check(a.pb.m == b.pb.m && a.pb.n == b.pb.n && a.pb.p == b.pb.p && a.pb.nnz == b.pb.nnz,
              "padding: same header");
        check(same_settings(a.pb.s, b.pb.s), "padding: same settings");
        check(a.pb.jc == b.pb.jc && a.pb.ir == b.pb.ir, "padding: same pattern");
        check(same_y(a.pb.y, b.pb.y), "padding: same y");
        check(a.pb.warning.empty() == b.pb.warning.empty(), "padding: same warning");
    }
}

bool is_space(std::uint8_t ch)
{
    return ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f';
}

// What C's strtol (base 10) and strtod accept as a whole token.
std::optional<int> reference_int(const std::string& s)
{
    if (s.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end != s.c_str() + s.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return static_cast<int>(v);
}

std::optional<double> reference_real(const std::string& s)
{
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size())
        return std::nullopt;
    return v;
}

// The independent reading. It shares nothing with the reader but the order of
// the fields and the rules of the checks.
struct Token {
    std::string text;
    std::size_t end;  // offset one past its last byte
};

std::vector<Token> split(const std::uint8_t* data, std::size_t size)
{
    std::vector<Token> toks;
    std::size_t k = 0;
    while (k < size) {
        while (k < size && is_space(data[k]))
            ++k;
        const std::size_t start = k;
        while (k < size && !is_space(data[k]))
            ++k;
        if (k > start)
            toks.push_back({std::string(reinterpret_cast<const char*>(data) + start, k - start), k});
    }
    return toks;
}

struct Expected {
    bool ok = false;
    std::string field;  // named by the message on failure
    Problem pb;
};

struct Refused {
    std::string field;
};

struct ReferenceReader {
    const std::vector<Token>& toks;
    std::size_t next = 0;

    const std::string& take(const std::string& field)
    {
        if (next == toks.size())
            throw Refused{field};
        return toks[next++].text;
    }
    int integer(const std::string& field)
    {
        const std::optional<int> v = reference_int(take(field));
        if (!v)
            throw Refused{field};
        return *v;
    }
    double real(const std::string& field)
    {
        const std::optional<double> v = reference_real(take(field));
        if (!v)
            throw Refused{field};
        return *v;
    }
    int size(const char* field)
    {
        const int v = integer(field);
        if (v < 0)
            throw Refused{field};
        return v;
    }
};

std::string indexed(const char* field, std::uint64_t k)
{
    return std::string(field) + "[" + std::to_string(k) + "]";
}

Expected reference_read(const std::vector<Token>& toks, std::size_t size, Layout layout, bool with_y)
{
    Expected r;
    Problem& pb = r.pb;
    ReferenceReader rd{toks};
    try {
        pb.m = rd.size("m");
        pb.n = rd.size("n");
        if (layout == Layout::calibration)
            pb.p = rd.size("p");
        pb.nnz = rd.size("nnz");

        // k more values need 2k - 1 more bytes than the header's last token leaves.
        const std::uint64_t ny = with_y ? y_count(pb, layout) : 0;
        const std::uint64_t k = 9 + static_cast<std::uint64_t>(pb.n) + 1 + static_cast<std::uint64_t>(pb.nnz) + ny;
        const std::uint64_t left = size - toks[rd.next - 1].end;
        if (left + 1 < 2 * k)
            throw Refused{with_y ? "jc, ir, y" : "jc, ir"};

        SolverSettings& st = pb.s;
        st.delta = rd.real("delta");
        st.p_prms[0] = rd.real("rho");
        st.p_prms[1] = rd.real("xm");
        st.p_prms[2] = rd.real("xv");
        st.t_max = rd.integer("t_max");
        st.eps = rd.real("eps");
        st.disp = rd.integer("disp");
        st.damp = rd.real("damp");
        st.vnf = rd.real("vnf");
        // Settings outside their meaning are refused, NaN included: rho is a
        // probability, delta and xv variances, vnf a floor base.
        if (!(st.p_prms[0] >= 0 && st.p_prms[0] <= 1))
            throw Refused{"rho"};
        if (!(st.delta >= 0))
            throw Refused{"delta"};
        if (!(st.p_prms[2] >= 0))
            throw Refused{"xv"};
        if (!(st.vnf >= 0))
            throw Refused{"vnf"};

        for (std::uint64_t i = 0; i <= static_cast<std::uint64_t>(pb.n); ++i) {
            const int v = rd.integer(indexed("jc", i));
            if ((i == 0 && v != 0) || (i > 0 && v < pb.jc.back()))
                throw Refused{indexed("jc", i)};
            pb.jc.push_back(v);
        }
        if (pb.jc.back() != pb.nnz)
            throw Refused{indexed("jc", static_cast<std::uint64_t>(pb.n))};
        const int rows = layout == Layout::recovery ? pb.m : pb.p;
        for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(pb.nnz); ++i) {
            const int v = rd.integer(indexed("ir", i));
            if (v < 0 || v >= rows)
                throw Refused{indexed("ir", i)};
            pb.ir.push_back(v);
        }
        for (std::uint64_t i = 0; i < ny; ++i)
            pb.y.push_back(rd.real(indexed("y", i)));
        if (with_y && rd.next < toks.size())
            pb.warning = "left over";
        if (std::any_of(pb.y.begin(), pb.y.end(), [](double v) { return v < 0; }))
            pb.warning += pb.warning.empty() ? "negative magnitudes" : "\nnegative magnitudes";
        r.ok = true;
    } catch (const Refused& e) {
        r.field = e.field;
    }
    return r;
}

bool same_value(double a, double b)
{
    // A NaN's payload never reaches the result file; its sign does (an imaginary part).
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return same_bits(a, b);
}

void check_against_reference(const Outcome& got, const Expected& want)
{
    check(got.ok == want.ok, "the reference agrees on success");
    if (!got.ok) {
        const std::size_t cut = got.error.find(": ");
        check(cut != std::string::npos && got.error.compare(0, cut, want.field) == 0,
              "the reference names the same field");
        return;
    }
    const Problem& a = got.pb;
    const Problem& b = want.pb;
    check(a.m == b.m && a.n == b.n && a.p == b.p && a.nnz == b.nnz, "the reference: same header");
    const SolverSettings& x = a.s;
    const SolverSettings& y = b.s;
    check(same_value(x.delta, y.delta) && same_value(x.p_prms[0], y.p_prms[0]) &&
              same_value(x.p_prms[1], y.p_prms[1]) && same_value(x.p_prms[2], y.p_prms[2]) &&
              x.t_max == y.t_max && same_value(x.eps, y.eps) && x.disp == y.disp &&
              same_value(x.damp, y.damp) && same_value(x.vnf, y.vnf),
          "the reference: same settings");
    check(a.jc == b.jc && a.ir == b.ir, "the reference: same pattern");
    check(a.y.size() == b.y.size(), "the reference: same number of magnitudes");
    for (std::size_t k = 0; k < a.y.size(); ++k)
        check(same_value(a.y[k], b.y[k]), "the reference: same magnitudes");
    check(a.warning.empty() == b.warning.empty(),
          "the reference: a warning exactly when numbers are left over or magnitudes are negative");
}

void check_token(std::string_view tok)
{
    const std::string s(tok);
    int iv = 0;
    const bool int_ok = parse_int(tok, iv);
    const std::optional<int> iref = reference_int(s);
    check(int_ok == iref.has_value(), "parse_int accepts what strtol accepts whole");
    check(!int_ok || iv == *iref, "parse_int gives strtol's value");

    double rv = 0;
    const bool real_ok = parse_real(tok, rv);
    const std::optional<double> rref = reference_real(s);
    check(real_ok == rref.has_value(), "parse_real accepts what strtod accepts whole");
    if (!real_ok)
        return;
    // A NaN's payload never reaches the result file; its sign does (an imaginary part).
    if (std::isnan(rv))
        check(std::isnan(*rref) && std::signbit(rv) == std::signbit(*rref), "parse_real: NaN and its sign");
    else
        check(same_bits(rv, *rref), "parse_real gives strtod's value");

    char got[result_entry_max];
    const std::size_t len = format_entry({1.0, rv}, got);
    char want[result_entry_max];
    const int wlen = std::snprintf(want, sizeof want, "%0.16f\n%0.16f\n", 1.0, rv);
    check(wlen > 0 && len == static_cast<std::size_t>(wlen) && std::memcmp(got, want, len) == 0,
          "format_entry writes printf's %0.16f");
}

void check_tokens(const std::vector<Token>& toks)
{
    // Long tokens cost strtod time and add nothing the short ones miss.
    constexpr std::size_t longest = 512;
    for (const Token& t : toks)
        if (t.text.size() <= longest)
            check_token(t.text);
}

}  // namespace

}  // namespace velmora

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const MemFile plain("plain");
    static const MemFile padded("padded");
    plain.assign({}, data, size);

    const std::vector<Token> toks = split(data, size);
    Outcome got[2][2];  // [layout][with_y]
    for (const Layout layout : {Layout::recovery, Layout::calibration}) {
        const int l = layout == Layout::calibration;
        for (const bool with_y : {false, true}) {
            got[l][with_y] = load(plain, layout, with_y);
            check_against_reference(got[l][with_y], reference_read(toks, size, layout, with_y));
        }
        check_prefix(got[l][0], got[l][1]);
    }

    // Put the buffer boundary halfway into the data, so a token there is split
    // across two refills. Skipping the padding dominates the run time, so this
    // is done once, in the layout the size's parity picks.
    const int l = static_cast<int>(size % 2);
    const std::string pad(text_input_buffer_size - size / 2 % text_input_buffer_size, ' ');
    padded.assign(pad, data, size);
    check_same(got[l][1], load(padded, l ? Layout::calibration : Layout::recovery, true));

    check_tokens(toks);
    return 0;
}
