// The memory check's count of a solve's work arrays against what a solve
// really holds: every allocation is counted here (operator new is replaced in
// this program), so a count that misses arrays, as the accelerated solve's
// once did (its snapshot, its saved start, the mean-removed sweep's copies),
// fails here instead of letting a problem that does not fit end in an
// allocation failure.

#include "random.hpp"
#include "solve_row.hpp"
#include "sweep_lines.hpp"
#include "test_problem.hpp"
#include "work_memory.hpp"

#include <cstdlib>
#include <malloc.h>
#include <gtest/gtest.h>
#include <new>
#include <vector>

namespace {

// Bytes live and their peak since the last reset, as malloc counts a block
// (its usable size, at least what was asked for).
std::size_t live = 0, peak = 0;

}  // namespace

void* operator new(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    live += malloc_usable_size(p);
    peak = live > peak ? live : peak;
    return p;
}

void operator delete(void* p) noexcept
{
    live -= p ? malloc_usable_size(p) : 0;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace velmora {

// Every way of solving a row that allocates: the count covers the peak of what
// the solve holds, and exceeds it by at most a third (it adds the residual's
// F x, which is not held during the sweeps; a count far above the need would
// refuse problems that fit).
TEST(WorkMemory, TheCountCoversWhatEachSolveHolds)
{
    const Problem p = simulate_recovery(4000, 64, 2.0 / 64, 1e-8, 5).pb;
    SolverSettings s = p.s;
    s.t_max = 6;
    struct Case {
        const char* what;
        RowOptions opt;
    };
    RowOptions accel{false, 1, 1e-2, true};
    RowOptions accel_plain = accel;
    accel_plain.mean_removal = false;
    RowOptions all = accel;
    all.normalize = true;
    all.tries = 3;
    const Case cases[] = {
        {"plain", RowOptions{}},
        {"normalized, 3 tries", RowOptions{true, 3, 1e-2}},
        {"accelerated", accel},
        {"accelerated on the plain pattern", accel_plain},
        {"accelerated, normalized, 3 tries", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::complex<double>> x = fixed_start(p.n, 3);
        RowOutcome out;
        const std::size_t base = live;
        peak = live;
        testing::internal::CaptureStdout();
        solve_row(pattern_of(p), p.y, s, c.opt, 0, current_time(), sweep_lines(0), process_random(),
                  x, out);
        testing::internal::GetCapturedStdout();
        const double held = static_cast<double>(peak - base);
        const double counted = solve_work_bytes(p.n, p.m, c.opt.normalize, c.opt.accelerate,
                                                c.opt.mean_removal);
        EXPECT_LE(held, counted);
        EXPECT_GE(held, 0.75 * counted);
    }
}

}  // namespace velmora
