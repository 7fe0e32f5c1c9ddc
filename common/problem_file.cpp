/*
 * Reads a problem from text front to back: sizes, settings, jc, ir and, on request, y.
 * read_problem drives the rest: the sizes come first and are held against the input's length and
 * the machine's memory, and only then are the arrays allocated and filled. Settings and pattern
 * are checked as they are read, so a fault stops the reading where it occurs. Faults found here
 * leave as input_error, and once the input is open read_problem closes it on success and failure
 * alike.
 */
#include "problem_file.hpp"

#include "pattern_check.hpp"

#include "layout_hint.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace velmora {

namespace {

[[noreturn]] void fail(const TextInput& in, const std::string& what)
{
    throw input_error(in.name + ": " + what);
}

// Sizes are later cast to unsigned types for counts and allocations, where -1 would turn into an
// enormous number, so negatives stop here. Zero is allowed.
int read_size(TextInput& in, const char* field)
{
    const int v = read_int(in, field);
    if (v < 0)
        fail(in, std::string(field) + ": must not be negative, found " + std::to_string(v));
    return v;
}

// Returns -1 when the system does not tell, which require_memory takes as no limit. The product is
// formed in double so that it cannot overflow a long.
double physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return -1;
    return static_cast<double>(pages) * static_cast<double>(page);
}

// Memory the kernel could hand out now without swapping (MemAvailable), or the
// free pages where /proc/meminfo does not say.
double available_memory()
{
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        double kb = -1;
        // A line that is not MemAvailable leaves kb at -1, so without a match the page count below
        // is used instead.
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %lf kB", &kb) == 1)
                break;
        std::fclose(f);
        if (kb > 0)
            return kb * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return -1;
    return static_cast<double>(pages) * static_cast<double>(page);
}

// Whole digits without an exponent; std::to_string would add six decimals to a byte count.
std::string whole(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", x);
    return buf;
}

}  // namespace

void read_dimensions(TextInput& in, int& m, int& n, int& nnz)
{
    m = read_size(in, "m");
    n = read_size(in, "n");
    nnz = read_size(in, "nnz");
}

void read_dimensions(TextInput& in, int& m, int& n, int& p, int& nnz)
{
    m = read_size(in, "m");
    n = read_size(in, "n");
    p = read_size(in, "p");
    nnz = read_size(in, "nnz");
}

// The caller sizes the arrays beforehand: n + 1 entries in jc and nnz in ir. The settings come
// first in the text, in the order of setting_rules, then jc, then ir.
void read_from_text(TextInput& in, int n, int nnz, int rows, std::span<int> ir, std::span<int> jc,
                    SolverSettings& s)
{
    std::array<double, setting_count> v{};
    for (std::size_t k = 0; k < v.size(); ++k) {
        const SettingRule& sr = setting_rules[k];
        v[k] = sr.kind == SettingKind::integer ? read_int(in, sr.name) : read_real(in, sr.name);
    }
    s = settings_from_values(v);
    if (const std::string fault = settings_fault(s); !fault.empty())
        fail(in, fault);

    // A 64-bit index: i <= n with n = INT_MAX would never end in int.
    for (std::int64_t i = 0; i <= n; ++i) {
        jc[i] = read_int(in, "jc", i);
        // The 0 passed for i = 0 stands in for jc[-1], which does not exist.
        if (std::string fault = jc_fault(i, jc[i], i > 0 ? jc[i - 1] : 0); !fault.empty())
            fail(in, fault);
    }
    // With n = 0 the only start is jc[0] = 0, so nnz must be 0 as well.
    if (std::string fault = jc_end_fault(n, jc[n], nnz); !fault.empty())
        fail(in, fault);
    // An int is enough here: k stops at nnz itself, so it never has to pass INT_MAX.
    for (int k = 0; k < nnz; ++k) {
        ir[k] = read_int(in, "ir", k);
        if (std::string fault = ir_fault(k, ir[k], rows); !fault.empty())
            fail(in, fault);
    }
}

void read_from_text_y(TextInput& in, std::uint64_t count, std::span<double> y)
{
    for (std::uint64_t k = 0; k < count; ++k)
        y[k] = read_real(in, "y", static_cast<std::int64_t>(k));
}

std::string negative_magnitudes_warning(const std::string& name, std::uint64_t negative,
                                        std::uint64_t total)
{
    return name + ": warning: " + std::to_string(negative) + " of the " + std::to_string(total) +
           " magnitudes in y are negative; they are used as they are";
}

// Adds its line below a warning already present instead of replacing it. Zeros and NaN are not
// counted, as neither is less than 0.
void add_negative_magnitudes_warning(const std::string& name, std::span<const double> y,
                                     std::string& warning)
{
    // Background-subtracted data have them; they are used as they are.
    const auto negative = std::count_if(y.begin(), y.end(), [](double v) { return v < 0; });
    if (negative == 0)
        return;
    if (!warning.empty())
        warning += '\n';
    warning += negative_magnitudes_warning(name, static_cast<std::uint64_t>(negative), y.size());
}

// Exactly as much as there is still passes, and an unknown amount (-1) refuses nothing.
void require_memory(const std::string& name, Layout layout, double need, bool regular)
{
    const double have = regular ? physical_memory() : available_memory();
    if (have > 0 && need > have)
        throw input_error(name + ": " + (layout == Layout::recovery ? "m, n" : "m, n, p") +
                          ": the arrays these sizes need (" + whole(need) + " bytes) exceed " +
                          (regular ? "this machine's memory (" : "the memory available (") +
                          whole(have) + " bytes)");
}

// The factors are widened before multiplying: m = p = 100000 gives 10000000000, too large for an
// int, while two int sizes always fit in 64 bits.
std::uint64_t y_count(const Problem& pb, Layout layout)
{
    const auto m = static_cast<std::uint64_t>(pb.m);
    return layout == Layout::recovery ? m : m * static_cast<std::uint64_t>(pb.p);
}

bool arrays_fit_sizes(const Problem& pb, Layout layout)
{
    return pb.jc.size() == static_cast<std::size_t>(pb.n) + 1 &&
           pb.ir.size() == static_cast<std::size_t>(pb.nnz) && pb.y.size() == y_count(pb, layout);
}

void read_problem(const std::string& name, Layout layout, bool with_y, double extra_bytes,
                  Problem& pb)
{
    read_problem(name, layout, with_y, [extra_bytes](const Problem&) { return extra_bytes; }, pb);
}

// extra_bytes is called once the sizes are in pb but before its settings and arrays are read, so
// it may rely on the sizes alone. pb is filled in place, so after an exception it can be partly
// overwritten.
void read_problem(const std::string& name, Layout layout, bool with_y,
                  const std::function<double(const Problem&)>& extra_bytes, Problem& pb)
{
    TextInput in;
    // Opened outside the try, so a failed open reaches the caller without a call to close_input.
    open_input(in, name);
    bool pattern_read = false;
    try {
        if (layout == Layout::recovery)
            read_dimensions(in, pb.m, pb.n, pb.nnz);
        else
            read_dimensions(in, pb.m, pb.n, pb.p, pb.nnz);
        const std::uint64_t ny = with_y ? y_count(pb, layout) : 0;
        const std::uint64_t nsettings = setting_count;
        const std::uint64_t njc = static_cast<std::uint64_t>(pb.n) + 1;
        // Comes before the allocations, so that sizes the input cannot back reserve nothing. In
        // the recovery layout, m = 4, n = 3 and nnz = 5 with y ask for setting_count + 4 + 5 + 4
        // values.
        require_values(in, nsettings + njc + static_cast<std::uint64_t>(pb.nnz) + ny,
                       with_y ? "jc, ir, y" : "jc, ir");
        // Four bytes for each jc and ir entry, eight for each y: the same sizes give 4 * (4 + 5) +
        // 8 * 4 = 68 bytes plus the caller's extra.
        const double need = 4.0 * (static_cast<double>(njc) + pb.nnz) +
                            8.0 * static_cast<double>(ny) + extra_bytes(pb);
        // A regular file's length bounds its sizes (require_values above), so
        // there the check only has to catch what no machine of this size could
        // hold. A pipe bounds nothing: its sizes are held to the memory free now.
        require_memory(name, layout, need, in.size >= 0);

        allocate_values(name, pb.jc, njc, "jc");
        allocate_values(name, pb.ir, static_cast<std::uint64_t>(pb.nnz), "ir");
        // The bound on ir depends on the layout: m in recovery, p in calibration.
        const int rows = layout == Layout::recovery ? pb.m : pb.p;
        read_from_text(in, pb.n, pb.nnz, rows, pb.ir, pb.jc, pb.s);
        pattern_read = true;
        if (with_y) {
            allocate_values(name, pb.y, ny, "y");
            read_from_text_y(in, ny, pb.y);
            // Whatever follows y is reported, never refused, even a token too
            // long to read.
            bool left_over = true;
            try {
                left_over = !next_token(in).empty();
            } catch (const input_error&) {
            }
            if (left_over)
                pb.warning = name + ": warning: numbers left over after the last field (y) are ignored";
            // Must follow the left-over check, which assigns pb.warning and would wipe out this
            // line.
            add_negative_magnitudes_warning(name, pb.y, pb.warning);
        }
    } catch (const input_error& e) {
        // Where the fault surfaced says little when the whole file is laid out
        // otherwise: then the message says the likely cause too. A fault in y
        // is where it is; only a regular file can be read again.
        const std::string hint = !pattern_read && in.size >= 0 ? layout_hint(in, layout) : "";
        // Closed only after layout_hint, which still needs the open input.
        close_input(in);
        if (!hint.empty())
            throw input_error(std::string(e.what()) + "; " + hint);
        throw;
    } catch (...) {
        // Other exceptions, such as one thrown by extra_bytes, pass through unchanged once the
        // input is closed.
        close_input(in);
        throw;
    }
    close_input(in);
}

}  // namespace velmora
