/*
 * Formats entries through format_entry and splits a written result back into entries.
 */
#include "result_text.hpp"

#include "result_file.hpp"

namespace velmora {

std::string entry_text(std::complex<double> z)
{
    char buf[result_entry_max];
    return std::string(buf, format_entry(z, buf));
}

std::vector<std::string> text_entries(const std::string& text)
{
    // The text must be whole entries, each of two newline-terminated lines; b is the second
    // newline.
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t b = text.find('\n', text.find('\n', at) + 1);
        out.push_back(text.substr(at, b + 1 - at));
        at = b + 1;
    }
    return out;
}

}  // namespace velmora
