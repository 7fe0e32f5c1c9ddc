#pragma once
// The problem file: header, solver settings, binary pattern and magnitudes.
//
// Recovery layout:     m n nnz | settings | jc (n+1) | ir (nnz, rows 0..m-1) | y (m)
// Calibration layout:  m n p nnz | settings | jc (n+1) | ir (nnz, rows 0..p-1) | y (m*p)
// Settings, in file order: delta rho xm xv t_max eps disp damp vnf.

#include "settings.hpp"
#include "text_input.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

namespace velmora {

// Field 1 to 3 (recovery) or 1 to 4 (calibration); a negative size is an error.
void read_dimensions(TextInput& in, int& m, int& n, int& nnz);
void read_dimensions(TextInput& in, int& m, int& n, int& p, int& nnz);

// Settings, then jc (n+1 values) and ir (nnz values). The settings are held to
// their meaning (settings_fault, settings.hpp) and the pattern to its rules
// (pattern_check.hpp), so no later loop over it can leave the arrays.
void read_from_text(TextInput& in, int n, int nnz, int rows, std::span<int> ir, std::span<int> jc,
                    SolverSettings& s);

// count magnitudes into y[0 .. count-1], in file order.
void read_from_text_y(TextInput& in, std::uint64_t count, std::span<double> y);

enum class Layout { recovery, calibration };

struct Problem {
    int m = 0, n = 0, p = 0, nnz = 0;  // p is set in the calibration layout only
    SolverSettings s;
    std::vector<int> jc, ir;
    std::vector<double> y;
    std::string warning;               // non-empty: something worth telling the user
};

// Reads a whole problem (without y when with_y is false). Before allocating it
// checks that the file can hold what the sizes promise and that the arrays,
// together with extra_bytes the caller will allocate, fit in memory.
void read_problem(const std::string& name, Layout layout, bool with_y, double extra_bytes,
                  Problem& pb);

// The same, with the caller's own arrays given as a function of the sizes just
// read (pb holds m, n, p and nnz when it is called): an estimate of m * n
// entries is not bounded by the file's size, so only this form can refuse it
// before anything is allocated.
void read_problem(const std::string& name, Layout layout, bool with_y,
                  const std::function<double(const Problem&)>& extra_bytes, Problem& pb);

// Number of magnitudes y holds: m (recovery) or m * p (calibration).
std::uint64_t y_count(const Problem& pb, Layout layout);

// jc holds n + 1 starts, ir nnz rows and y y_count(pb, layout) magnitudes: the
// arrays are as long as the sizes say, which a writer needs before it writes.
bool arrays_fit_sizes(const Problem& pb, Layout layout);

// Appends to warning (one line per warning) the count of negative magnitudes in y, if any.
void add_negative_magnitudes_warning(const std::string& name, std::span<const double> y,
                                     std::string& warning);
// The warning's line for negative of total magnitudes (a job whose ranks
// each count their own rows).
std::string negative_magnitudes_warning(const std::string& name, std::uint64_t negative,
                                        std::uint64_t total);

// What every problem reader checks before it allocates: need bytes against this
// machine's physical memory, or for an input that is not a regular file (a pipe,
// whose length bounds nothing) against the memory available now. Throws
// input_error naming the file and the sizes.
void require_memory(const std::string& name, Layout layout, double need, bool regular = true);

// v = count zeros of T; an allocation that fails anyway (limits, other
// processes) throws input_error naming the file and the field, not bad_alloc.
template <class T>
void allocate_values(const std::string& name, std::vector<T>& v, std::uint64_t count,
                     const char* field)
{
    try {
        v.assign(static_cast<std::size_t>(count), T{});
    } catch (const std::bad_alloc&) {
        throw input_error(name + ": " + field + ": cannot allocate " + std::to_string(count) +
                          " values");
    } catch (const std::length_error&) {
        throw input_error(name + ": " + field + ": cannot allocate " + std::to_string(count) +
                          " values");
    }
}

}  // namespace velmora
