/*
 * Formats complex entries as text and writes them through a buffer, either straight to an open
 * stream or as an output handed to write_files_together.
 */
#include "result_file.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace velmora {

namespace {

// "%0.16f": to_chars with fixed precision 16 gives the same digits, sign of
// zero, "inf" and "nan" spellings as glibc's printf.
char* fixed16(double x, char* first, char* last)
{
    // The longest finite value takes 327 characters: sign, 309 digits, point and 16 decimals. It
    // fits the 340 allowed per part with its newline, for which callers hold back one byte.
    const auto r = std::to_chars(first, last, x, std::chars_format::fixed, 16);
    *r.ptr = '\n';
    return r.ptr + 1;
}

}  // namespace

std::size_t format_entry(std::complex<double> z, char* out)
{
    if (std::isnan(z.real())) {
        std::memcpy(out, "0\n0\n", 4);
        return 4;
    }
    char* const last = out + result_entry_max;
    char* p = fixed16(z.real(), out, last - 1);
    p = fixed16(z.imag(), p, last - 1);
    return static_cast<std::size_t>(p - out);
}

bool write_row(std::FILE* fp, std::size_t count, std::span<const std::complex<double>> x)
{
    constexpr std::size_t chunk = 1 << 16;
    // An entry starts only while used is below chunk, so room for one more entry past it prevents
    // overflow.
    std::vector<char> buf(chunk + result_entry_max);
    std::size_t used = 0;
    for (std::size_t j = 0; j < count; ++j) {
        used += format_entry(x[j], buf.data() + used);
        if (used >= chunk) {
            if (std::fwrite(buf.data(), 1, used, fp) != used)
                return false;
            used = 0;
        }
    }
    // Flushes the remainder; a count of 0 writes nothing and succeeds.
    return std::fwrite(buf.data(), 1, used, fp) == used;
}

OutputFile result_output(const std::string& path, std::span<const std::complex<double>> x)
{
    return {path, [x](std::FILE* fp) { return write_row(fp, x.size(), x); }};
}

void write_result_file(const std::string& path, std::span<const std::complex<double>> x)
{
    const OutputFile f = result_output(path, x);
    write_files_together(std::span<const OutputFile>(&f, 1));
}

}  // namespace velmora
