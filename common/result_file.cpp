#include "result_file.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "%0.16f": to_chars with fixed precision 16 gives the same digits, sign of
// zero, "inf" and "nan" spellings as glibc's printf.
char* fixed16(double x, char* first, char* last)
{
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

bool writeRow(std::FILE* fp, std::size_t count, std::span<const std::complex<double>> x)
{
    constexpr std::size_t chunk = 1 << 16;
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
    return std::fwrite(buf.data(), 1, used, fp) == used;
}

namespace {

int open_temp_beside(const std::string& path, std::string& tmp)
{
    tmp = path + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw output_error(path + ": cannot create: " + std::strerror(errno));
    // mkstemp creates with 0600; give the file the mode a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

}  // namespace

std::string reserve_temp_file(const std::string& path)
{
    std::string tmp;
    close(open_temp_beside(path, tmp));
    return tmp;
}

void replace_file(const std::string& tmp, const std::string& path)
{
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        throw output_error(path + ": cannot replace: " + std::strerror(e));
    }
}

void write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    std::string tmp;
    const int fd = open_temp_beside(path, tmp);
    std::FILE* fp = fdopen(fd, "w");
    if (!fp) {
        const int e = errno;
        close(fd);
        unlink(tmp.c_str());
        throw output_error(path + ": cannot write: " + std::strerror(e));
    }
    bool ok = write(fp);
    ok = (std::fflush(fp) == 0) && ok && !std::ferror(fp);
    const int e = errno;
    ok = (std::fclose(fp) == 0) && ok;
    if (!ok) {
        unlink(tmp.c_str());
        throw output_error(path + ": write failed: " + std::strerror(e ? e : EIO));
    }
    replace_file(tmp, path);
}

void write_result_file(const std::string& path, std::span<const std::complex<double>> x)
{
    write_file_atomically(path, [&](std::FILE* fp) { return writeRow(fp, x.size(), x); });
}
