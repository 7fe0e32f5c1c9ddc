/*
 * Checks a compressed-column matrix with 64-bit indices and keeps the positions of its ones as int
 * column starts and row indices. Lengths and column starts are checked first, because the copying
 * loop indexes with them; rows and values are checked as they are reached. A fault throws through
 * fail, so pat may be partly filled by then.
 */
#include "pattern.hpp"

#include "pattern_check.hpp"

#include <climits>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::invalid_argument("pattern: " + what); }

std::string entry(std::int64_t row, std::int64_t col)
{
    return "entry (" + std::to_string(row) + ", " + std::to_string(col) + ")";
}

std::string value(double v)
{
    // The longest %g results, such as -1.23457e-308, take 13 characters and a terminator.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

void pattern_from_csc(std::int64_t rows, std::int64_t cols, std::span<const std::int64_t> indptr,
                      std::span<const std::int64_t> indices, std::span<const double> data,
                      Pattern& pat)
{
    if (rows > INT_MAX || cols > INT_MAX)
        fail("shape (" + std::to_string(rows) + ", " + std::to_string(cols) +
             ") is too large: sizes must fit in an int");
    if (indptr.size() != static_cast<std::size_t>(cols) + 1)
        fail("jc: " + std::to_string(cols + 1) + " column starts expected, found " +
             std::to_string(indptr.size()));
    if (data.size() != indices.size())
        fail(std::to_string(indices.size()) + " row indices but " + std::to_string(data.size()) +
             " values");
    const auto nnz = static_cast<std::int64_t>(indices.size());
    for (std::int64_t i = 0; i <= cols; ++i)
        if (std::string fault = jc_fault(i, indptr[i], i > 0 ? indptr[i - 1] : 0); !fault.empty())
            fail(fault);
    if (std::string fault = jc_end_fault(cols, indptr[cols], nnz); !fault.empty())
        fail(fault);

    pat.m = static_cast<int>(rows);
    pat.n = static_cast<int>(cols);
    pat.jc.assign(1, 0);
    pat.ir.clear();
    for (std::int64_t i = 0; i < cols; ++i) {
        for (std::int64_t k = indptr[i]; k < indptr[i + 1]; ++k) {
            const std::int64_t r = indices[k];
            // The row is checked before the value, so even a stored zero that is then dropped goes
            // through ir_fault.
            if (std::string fault = ir_fault(k, r, rows); !fault.empty())
                fail(fault);
            const double v = data[k];
            if (v == 0)
                continue;
            if (v != 1)
                fail(entry(r, i) + " is " + value(v) + ": entries must be 0 or 1");
            // Tested before the push, so that the count still fits the int stored in jc.
            if (pat.ir.size() == static_cast<std::size_t>(INT_MAX))
                fail("more ones than an int can count");
            pat.ir.push_back(static_cast<int>(r));
        }
        // Starts count the kept ones, not the stored entries: indptr 0, 2, 3 with data 1, 0, 1
        // gives jc 0, 1, 2. An empty column repeats the previous start.
        pat.jc.push_back(static_cast<int>(pat.ir.size()));
    }
}

}  // namespace velmora
