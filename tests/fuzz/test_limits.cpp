// The reader's resource limits: sizes that are valid numbers but promise more
// values than the file can hold, or arrays larger than memory, are refused with
// a message naming the sizes before anything big is allocated.

#include "problem_file.hpp"
#include "test_support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#include <string>

namespace velmora {

namespace {

// Largest single request to operator new since the last reset. "Nothing big was
// allocated" means it stays below big_request: the reader's own buffer is
// 64 KiB, the smallest refused array here is gigabytes.
std::size_t largest_request = 0;
constexpr std::size_t big_request = std::size_t{1} << 20;

// delta rho xm xv t_max eps disp damp vnf
const std::string settings = " 1 1 0 1 1 1 0 0 1";

std::string zeros(std::size_t count)
{
    std::string s;
    for (std::size_t k = 0; k < count; ++k)
        s += " 0";
    return s;
}

struct Case {
    const char* what;
    Layout layout;
    bool with_y;  // false: a calibration worker, which never reads y
    std::string text;
    double extra_bytes;       // the caller's own arrays, per entry of an m x n estimate
    const char* fragment;     // expected in the message; nullptr: the problem loads
};

}  // namespace

}  // namespace velmora

// Replaced for the whole program, so it stands outside every namespace.
void* operator new(std::size_t size)
{
    if (size > velmora::largest_request)
        velmora::largest_request = size;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace velmora {

TEST(ReaderLimits, SizesBeyondTheFileOrMemoryAreRefusedBeforeAllocating)
{
    const Layout rec = Layout::recovery;
    const Layout cal = Layout::calibration;
    const Case cases[] = {
        {"m * p = 10^12 magnitudes in a tiny file, read by the master", cal, true,
         "1000000 1 1000000 0" + settings + " 0 0", 0,
         "jc, ir, y: the sizes promise 1000000000011 more values but the file holds only 22 more bytes"},
        {"the same file read by a worker, which needs no magnitudes", cal, false,
         "1000000 1 1000000 0" + settings + " 0 0", 0, nullptr},
        {"n = 2 * 10^9 column starts", rec, true, "1 2000000000 0" + settings + " 0 1", 0,
         "jc, ir, y: the sizes promise 2000000011 more values"},
        {"n = 2 * 10^9 column starts, read by a worker", cal, false,
         "1 2000000000 1 0" + settings + " 0", 0, "jc, ir: the sizes promise 2000000010 more values"},
        {"nnz = INT_MAX row indices", rec, true, "1 1 2147483647" + settings + " 0 2147483647 0", 0,
         "jc, ir, y: the sizes promise 2147483659 more values"},
        {"every size INT_MAX: m * p + n + nnz near 2^62, counted without overflow", cal, true,
         "2147483647 2147483647 2147483647 2147483647" + settings, 0,
         "jc, ir, y: the sizes promise 4611686018427387913 more values"},
        // m = n = nnz = 1: 13 values follow the header, so the bound is 2 * 13 - 1 = 25 bytes.
        {"26 bytes for 13 values: the smallest complete file", rec, true, "1 1 1" + settings + " 0 1 0 5", 0,
         nullptr},
        {"25 bytes for 13 values: on the bound, so read and found short", rec, true,
         "1 1 1" + settings + " 0 1 0 ", 0, "y[0]: file ends early"},
        {"24 bytes for 13 values: below the bound, refused unread", rec, true, "1 1 1" + settings + " 0 1 0", 0,
         "jc, ir, y: the sizes promise 13 more values but the file holds only 24 more bytes"},
        {"an m x n estimate of 2 * 10^9 x 10^4 entries (p = 0, so the file is small)", cal, true,
         "2000000000 10000 0 0" + settings + zeros(10001), 16,
         "m, n, p: the arrays these sizes need"},
        {"the same sizes without y", cal, false, "2000000000 10000 0 0" + settings + zeros(10001), 16,
         "exceed this machine's memory"},
        {"a token longer than the read buffer", rec, true,
         "1 1 0" + settings + " " + std::string(text_input_buffer_size + 10, '1'), 0,
         "jc[0]: a token of 65536 bytes or more"},
    };

    TempDir dir;
    const std::string name = dir / "input0.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(name, c.text);
        const double per_entry = c.extra_bytes;
        Problem pb;
        largest_request = 0;
        try {
            read_problem(name, c.layout, c.with_y,
                         [per_entry](const Problem& q) { return per_entry * q.m * q.n; }, pb);
            EXPECT_EQ(c.fragment, nullptr) << "loaded";
        } catch (const input_error& e) {
            ASSERT_NE(c.fragment, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
            EXPECT_LT(largest_request, big_request);
        }
    }
}

TEST(ReaderLimits, TheFixedCallerFootprintCountsToo)
{
    // A caller's own arrays count even when they do not depend on the sizes.
    TempDir dir;
    const std::string name = dir / "input0.txt";
    write_text(name, "1 1 1" + settings + " 0 1 0 5");
    Problem pb;
    EXPECT_NO_THROW(read_problem(name, Layout::recovery, true, 0.0, pb));
    try {
        read_problem(name, Layout::recovery, true, 1e30, pb);
        ADD_FAILURE() << "loaded";
    } catch (const input_error& e) {
        EXPECT_NE(std::string(e.what()).find("m, n: the arrays these sizes need"), std::string::npos)
            << e.what();
    }
}

}  // namespace velmora
