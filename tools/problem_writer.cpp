/*
 * Formats a problem as text through one buffer that is handed to fwrite about 64 KiB at a time.
 * The numbers go out in the fixed order of counts, settings, jc, ir and y, each with its separator
 * attached. A failed write is remembered, not raised: formatting runs on to the end, and the
 * single result returned there reports it.
 */
#include "problem_writer.hpp"

#include "result_file.hpp"

#include <cassert>
#include <charconv>
#include <vector>

namespace velmora {

namespace {

// Enough for any double in shortest round-trip form ("-2.2250738585072014e-308")
// or any int, plus its separator.
constexpr std::size_t value_max = 32;
constexpr std::size_t chunk = 1 << 16;

struct Out {
    std::FILE* fp;
    std::vector<char> buf = std::vector<char>(chunk + value_max);
    std::size_t used = 0;
    bool ok = true;

    void flush()
    {
        // After a failure nothing more is written, yet used still returns to 0 so later values
        // cannot run past the buffer.
        if (ok && used > 0 && std::fwrite(buf.data(), 1, used, fp) != used)
            ok = false;
        used = 0;
    }
    char* room()
    {
        // Flushing at chunk leaves at least value_max bytes free past used, so a value and its
        // separator fit without a check of their own.
        if (used >= chunk)
            flush();
        return buf.data() + used;
    }
    void put(int v, char sep)
    {
        char* p = room();
        p = std::to_chars(p, p + value_max - 1, v).ptr;
        *p++ = sep;
        used = static_cast<std::size_t>(p - buf.data());
    }
    void put(double v, char sep)
    {
        char* p = room();
        p = std::to_chars(p, p + value_max - 1, v).ptr;
        *p++ = sep;
        used = static_cast<std::size_t>(p - buf.data());
    }
    void newline()
    {
        room()[0] = '\n';
        ++used;
    }
};

}  // namespace

bool write_problem(std::FILE* fp, Layout layout, const Problem& pb)
{
    const bool calib = layout == Layout::calibration;
    assert(pb.jc.size() == static_cast<std::size_t>(pb.n) + 1);
    assert(pb.ir.size() == static_cast<std::size_t>(pb.nnz));
    assert(pb.y.size() == y_count(pb, layout));

    Out out{fp};
    out.put(pb.m, ' ');
    out.put(pb.n, ' ');
    if (calib)
        out.put(pb.p, ' ');
    out.put(pb.nnz, '\n');

    const auto v = setting_values(pb.s);
    for (std::size_t k = 0; k < v.size(); ++k) {
        const char sep = k + 1 == v.size() ? '\n' : ' ';
        // Through the double overload 100000 would come out as 1e+05, so integer settings go
        // through int.
        if (setting_rules[k].kind == SettingKind::integer)
            out.put(static_cast<int>(v[k]), sep);
        else
            out.put(v[k], sep);
    }

    for (std::size_t i = 0; i < pb.jc.size(); ++i) {
        // With n = 16, jc has 17 entries: 16 on the first line and the last alone on the second.
        const bool last = (i + 1) % jc_per_line == 0 || i + 1 == pb.jc.size();
        out.put(pb.jc[i], last ? '\n' : ' ');
    }
    for (int i = 0; i < pb.n; ++i) {
        const int lo = pb.jc[static_cast<std::size_t>(i)], hi = pb.jc[static_cast<std::size_t>(i) + 1];
        // An empty column never enters the loop below, which would leave its line out altogether.
        if (lo == hi)
            out.newline();
        for (int idx = lo; idx < hi; ++idx)
            out.put(pb.ir[static_cast<std::size_t>(idx)], idx + 1 == hi ? '\n' : ' ');
    }

    const std::size_t per_line = calib ? static_cast<std::size_t>(pb.p) : 1;
    for (std::size_t k = 0; k < pb.y.size(); ++k)
        out.put(pb.y[k], (k + 1) % per_line == 0 ? '\n' : ' ');
    out.flush();
    return out.ok;
}

void write_problem_file(const std::string& path, Layout layout, const Problem& pb)
{
    write_file_atomically(path, [&](std::FILE* fp) { return write_problem(fp, layout, pb); });
}

}  // namespace velmora
