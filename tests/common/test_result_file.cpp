/*
 * Compares the result writer's text with printf's byte for byte and checks that a file is replaced
 * whole or not at all. One helper builds the expected text with snprintf, the other runs
 * format_entry on a stack buffer. The file tests work in a temporary directory, read the file back
 * and count directory entries to catch leftovers.
 */
#include "result_file.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace velmora {

namespace {

std::string printf_entry(std::complex<double> z)
{
    // A NaN real part turns both lines into a bare 0 and drops the imaginary part; a NaN in the
    // imaginary part alone is printed.
    if (std::isnan(z.real()))
        return "0\n0\n";
    // The longest finite value takes 327 characters (sign, 309 digits, point, 16 decimals), so two
    // lines and the terminator need 657 bytes.
    std::vector<char> buf(800);
    std::snprintf(buf.data(), buf.size(), "%0.16f\n%0.16f\n", z.real(), z.imag());
    return buf.data();
}

std::string format(std::complex<double> z)
{
    char buf[result_entry_max];
    // The returned length bounds the copy, so buf needs no terminator.
    return std::string(buf, format_entry(z, buf));
}

}  // namespace

TEST(ResultFile, EntryFormat)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::complex<double> z;
        const char* expected;
    };
    const Case cases[] = {
        {{0.5, -0.25}, "0.5000000000000000\n-0.2500000000000000\n"},
        {{nan, 3.0}, "0\n0\n"},
        {{1.0, nan}, "1.0000000000000000\nnan\n"},
        {{-0.0, 0.0}, "-0.0000000000000000\n0.0000000000000000\n"},
        {{1e-17, -1e-17}, "0.0000000000000000\n-0.0000000000000000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format(c.z), c.expected);
    }
}

TEST(ResultFile, SameBytesAsPrintf)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::complex<double> values[] = {
        {0.1, 1.0 / 3},   {-2.5e-9, 123456789.123456789}, {1e300, -1e-300}, {inf, -inf},
        {0.0, -nan},      {5e-324, 0.99999999999999999},  {-1.7976931348623157e308, 0.5},
        {0.00000000000000005, 0.00000000000000015},
    };
    for (const auto& z : values) {
        SCOPED_TRACE(printf_entry(z));
        EXPECT_EQ(format(z), printf_entry(z));
    }
}

TEST(ResultFile, WrittenWholeThroughARename)
{
    TempDir dir;
    const std::string path = dir / "output0.txt";
    std::vector<std::complex<double>> x(50000);
    // At k = 0 the product is -0.0, so the first entry must keep its minus sign.
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = {k * 0.001, -1.0 * k};
    write_result_file(path, x);
    std::string expected;
    for (const auto& z : x)
        expected += printf_entry(z);
    EXPECT_EQ(read_text(path), expected);

    // The mode a plain create would give, and no temporary file left over.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so the old mask goes back at once.
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(ResultFile, FailedWriteLeavesTheOldFileAndNoTemporary)
{
    TempDir dir;
    const std::string path = dir / "output0.txt";
    write_text(path, "old contents\n");
    // The callback reports failure after four bytes are written, so a partial new text exists when
    // the error is raised.
    EXPECT_THROW(write_file_atomically(path, [](std::FILE* fp) {
                     std::fputs("half", fp);
                     return false;
                 }),
                 output_error);
    EXPECT_EQ(read_text(path), "old contents\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);

    // A directory that does not exist cannot take the file.
    EXPECT_THROW(write_result_file(dir / "missing/output0.txt", std::vector<std::complex<double>>(1)),
                 output_error);
}

}  // namespace velmora
