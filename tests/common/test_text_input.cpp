/*
 * Holds the number parsers to the C library's rules for whole tokens, and the buffered file reader
 * to the parsers. The parser tests pass tokens directly; the reader tests write a small or large
 * text to a temporary directory, open it, read values in order and close it. Each read moves the
 * input forward, so what is left depends on the calls before it.
 */
#include "test_support.hpp"
#include "text_input.hpp"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace velmora {

TEST(ParseReal, AcceptsWhatStrtodAcceptsWhole)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* tok;
        double expected;
    };
    // Overflow and underflow are accepted, not refused: 1e999 becomes infinity and 1e-400 becomes
    // 0. Hexadecimal works too: -0x1.8p1 is -1.5 * 2 = -3.
    const Case good[] = {
        {"1", 1.0},          {"-2.5", -2.5},     {"+2.5", 2.5},    {".5", 0.5},
        {"5.", 5.0},         {"1e-8", 1e-8},     {"1E+3", 1000.0}, {"0x1p3", 8.0},
        {"-0x1.8p1", -3.0},  {"inf", inf},       {"-Infinity", -inf}, {"1e999", inf},
        {"-1e999", -inf},    {"1e-400", 0.0},    {"4.9e-324", 4.9e-324},
        {"0.1000000000000000055511151231257827", 0.1},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.tok);
        // No case expects -7, so a parser that returns true without storing a value is caught.
        double v = -7;
        ASSERT_TRUE(parse_real(c.tok, v));
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(v, std::strtod(c.tok, nullptr));
    }
    double v = 0;
    EXPECT_TRUE(parse_real("nan", v));
    EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(parse_real("-NAN", v));
    EXPECT_TRUE(std::isnan(v));

    // For some of these strtod would stop early with a value, such as 1.5 from 1.5x or 1 from 1e;
    // the unread rest makes the token bad.
    for (const char* bad : {"", "abc", "1.5x", "1,5", "--1", "+-1", "e5", "0x", "1e", "."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_real(bad, v));
    }
}

TEST(ParseInt, Base10WithSignAndRangeCheck)
{
    struct Case {
        const char* tok;
        int expected;
    };
    // The smallest int is written as a difference because 2147483648 does not fit an int.
    const Case good[] = {{"0", 0}, {"17", 17}, {"+17", 17}, {"-17", -17}, {"007", 7},
                         {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
    for (const auto& c : good) {
        SCOPED_TRACE(c.tok);
        int v = -1;
        ASSERT_TRUE(parse_int(c.tok, v));
        EXPECT_EQ(v, c.expected);
    }
    // The range cases start one past each limit; the twenty-digit one overflows 64 bits as well.
    for (const char* bad : {"", "2.5", "1e3", "0x10", "2147483648", "-2147483649",
                            "99999999999999999999", "+-1", "-+1", "+", "-", "12a"}) {
        SCOPED_TRACE(bad);
        int v = 0;
        EXPECT_FALSE(parse_int(bad, v));
    }
}

TEST(TextInput, TokensAcrossBufferBoundariesAndAnyWhitespace)
{
    TempDir dir;
    // Enough numbers to cross the read buffer several times, with mixed separators.
    std::string text;
    const char* seps[] = {" ", "\n", "\t", "\r\n", "  \f\v "};
    const int count = 40000;
    for (int k = 0; k < count; ++k) {
        // For example, k = 12 gives 444.2 followed by a tab.
        text += std::to_string(k * 37) + "." + std::to_string(k % 10);
        text += seps[k % 5];
    }
    write_text(dir / "f.txt", text);
    TextInput in;
    open_input(in, dir / "f.txt");
    for (int k = 0; k < count; ++k) {
        const double v = read_real(in, "y", k);
        ASSERT_EQ(v, std::strtod((std::to_string(k * 37) + "." + std::to_string(k % 10)).c_str(), nullptr)) << k;
    }
    // The last separator is whitespace, so the reader must skip it and report the end as an empty
    // token.
    EXPECT_TRUE(next_token(in).empty());
    close_input(in);
}

TEST(TextInput, BytesLeftAndPromisedValues)
{
    TempDir dir;
    write_text(dir / "f.txt", "1 2 3");
    TextInput in;
    open_input(in, dir / "f.txt");
    EXPECT_EQ(bytes_left(in), 5);
    EXPECT_NO_THROW(require_values(in, 3, "y"));  // 2*3 - 1 = 5 bytes
    // Four values need at least 2*4 - 1 = 7 bytes, and only 5 are left.
    EXPECT_THROW(require_values(in, 4, "y"), input_error);
    // This count needs 2^63 - 1 bytes, so the size check must hold up at the edge of signed 64-bit
    // range.
    EXPECT_THROW(require_values(in, std::uint64_t{1} << 62, "y"), input_error);
    read_int(in, "a");
    // Reading the first number takes one byte and leaves the separator after it unread.
    EXPECT_EQ(bytes_left(in), 4);
    close_input(in);
}

TEST(TextInput, ReadersAgreeWithTheTokenParsers)
{
    // The readers parse in place where they can; whatever path a token takes,
    // the verdict and the value must be those of parse_real / parse_int.
    const char* tokens[] = {"1", "-2.5", "+2.5", "0x1p3", "inf", "-nan", "1e999", "1e-400",
                            "1.5x", "--1", "+-1", "e5", "1e", ".", "007", "-0", "+17",
                            "2147483647", "2147483648", "-2147483649", "99999999999999999999",
                            "123456789012345678901234567890", "2.5", "-", "12a", "0.1000000000000000055511151231257827"};
    TempDir dir;
    // The tails end the token at the end of the file, at a lone space, or before another number.
    for (const char* tok : tokens)
        for (const char* tail : {"", " ", "\n7"}) {
            SCOPED_TRACE(std::string(tok) + "|" + tail);
            write_text(dir / "f.txt", std::string(" ") + tok + tail);
            TextInput in;
            open_input(in, dir / "f.txt");
            double dv = 0;
            // The parser's verdict on the bare token decides whether the reader must return a
            // value or throw.
            if (parse_real(tok, dv)) {
                const double got = read_real(in, "x");
                EXPECT_TRUE(got == dv || (std::isnan(got) && std::isnan(dv)));
            } else {
                EXPECT_THROW(read_real(in, "x"), input_error);
            }
            close_input(in);
            // The real read has already consumed the token, so the file is opened again for the
            // integer read.
            open_input(in, dir / "f.txt");
            int iv = 0;
            if (parse_int(tok, iv)) {
                EXPECT_EQ(read_int(in, "k"), iv);
            } else {
                EXPECT_THROW(read_int(in, "k"), input_error);
            }
            close_input(in);
        }
}

}  // namespace velmora
