#include "layout_hint.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora {

namespace {

const char* layout_name(Layout layout)
{
    return layout == Layout::recovery ? "recovery" : "calibration";
}

const char* header_fields(Layout layout)
{
    return layout == Layout::recovery ? "m n nnz" : "m n p nnz";
}

bool next_int(TextInput& in, std::int64_t& v)
{
    int k = 0;
    if (!parse_int(next_token(in), k))
        return false;
    v = k;
    return true;
}

// Whether the file reads as layout with `settings` settings values up to the
// end of its pattern. Nine settings are held to their types and meaning as the
// reader holds them; any other count only to being numbers, since which value
// is missing or extra is not known.
bool pattern_fits(TextInput& in, Layout layout, int settings)
{
    bool fits = false;
    try {
        rewind_input(in);
        std::int64_t m = 0, n = 0, p = 0, nnz = 0;
        if (next_int(in, m) && next_int(in, n) && (layout == Layout::recovery || next_int(in, p)) &&
            next_int(in, nnz) && m >= 0 && n >= 0 && p >= 0 && nnz >= 0) {
            bool ok = true;
            if (settings == setting_count) {
                std::array<double, setting_count> v{};
                for (std::size_t k = 0; k < v.size() && ok; ++k) {
                    const auto tok = next_token(in);
                    if (setting_rules[k].kind == SettingKind::integer) {
                        int i = 0;
                        ok = parse_int(tok, i);
                        v[k] = i;
                    } else {
                        ok = parse_real(tok, v[k]);
                    }
                }
                ok = ok && settings_fault(settings_from_values(v)).empty();
            } else {
                double v = 0;
                for (int k = 0; k < settings && ok; ++k)
                    ok = parse_real(next_token(in), v);
            }
            const std::int64_t rows = layout == Layout::recovery ? m : p;
            std::int64_t prev = 0, v = 0;
            for (std::int64_t i = 0; i <= n && ok; ++i) {
                ok = next_int(in, v) && (i > 0 ? v >= prev : v == 0);
                prev = v;
            }
            ok = ok && prev == nnz;
            for (std::int64_t k = 0; k < nnz && ok; ++k)
                ok = next_int(in, v) && v >= 0 && v < rows;
            fits = ok;
        }
    } catch (const input_error&) {
        fits = false;
    }
    return fits;
}

// The file's first tokens, enough for every way's header, settings and jc[0].
constexpr std::size_t head_tokens = 4 + setting_count + 1 + 1;

std::vector<std::string> first_tokens(TextInput& in)
{
    std::vector<std::string> t;
    try {
        rewind_input(in);
        for (std::string_view tok; t.size() < head_tokens && !(tok = next_token(in)).empty();)
            t.emplace_back(tok);
    } catch (const input_error&) {
    }
    return t;
}

// Whether the first tokens allow the way at all: integers where the header is,
// numbers where the settings are, and jc[0] = 0 after them. Most files that fit
// no way fail here, without reading on.
bool head_fits(const std::vector<std::string>& t, Layout layout, int settings)
{
    const std::size_t header = layout == Layout::recovery ? 3 : 4;
    const std::size_t jc0 = header + static_cast<std::size_t>(settings);
    int k = 0;
    double v = 0;
    if (t.size() <= jc0 || !parse_int(t[jc0], k) || k != 0)
        return false;
    for (std::size_t i = 0; i < header; ++i)
        if (!parse_int(t[i], k) || k < 0)
            return false;
    for (std::size_t i = header; i < jc0; ++i)
        if (!parse_real(t[i], v))
            return false;
    return true;
}

bool fits(TextInput& in, const std::vector<std::string>& head, Layout layout, int settings)
{
    return head_fits(head, layout, settings) && pattern_fits(in, layout, settings);
}

}  // namespace

std::string layout_hint(TextInput& in, Layout layout)
{
    const std::vector<std::string> head = first_tokens(in);
    if (fits(in, head, layout, setting_count))
        return "";
    const Layout other = layout == Layout::recovery ? Layout::calibration : Layout::recovery;
    if (fits(in, head, other, setting_count))
        return std::string("the file looks like a ") + layout_name(other) + " problem (" +
               (other == Layout::recovery ? "3" : "4") + " header numbers: " +
               header_fields(other) + "), but a " + layout_name(layout) + " needs the " +
               layout_name(layout) + " layout (" + header_fields(layout) + ")";
    for (const int k : {setting_count - 1, setting_count + 1})
        if (fits(in, head, layout, k))
            return std::string("the settings seem to have ") +
                   (k < setting_count ? "a value missing" : "a value too many") + ": the pattern fits after " +
                   std::to_string(k) + " numbers where there are " + std::to_string(setting_count) +
                   " (delta rho xm xv t_max eps disp damp vnf)";
    return "";
}

}  // namespace velmora
