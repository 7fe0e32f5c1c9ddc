/*
 * Builds the message for one broken pattern rule at a time, from the values passed in and with no
 * state of its own.
 */
#include "pattern_check.hpp"

#include "text_input.hpp"

namespace velmora {

std::string jc_fault(std::int64_t i, std::int64_t v, std::int64_t previous)
{
    if (i == 0)
        return v == 0 ? "" : "jc[0]: must be 0, found " + std::to_string(v);
    // Equal starts pass, since they mark an empty column: 0, 2, 2 is accepted and 0, 2, 1 fails at
    // jc[2].
    if (v < previous)
        return field_name("jc", i) + ": column starts must not decrease, found " +
               std::to_string(v) + " after " + std::to_string(previous);
    return "";
}

std::string jc_end_fault(std::int64_t n, std::int64_t last, std::int64_t nnz)
{
    if (last == nnz)
        return "";
    return field_name("jc", n) + ": must equal nnz = " + std::to_string(nnz) + ", found " +
           std::to_string(last);
}

std::string ir_fault(std::int64_t k, std::int64_t v, std::int64_t rows)
{
    // With rows = 0 no v passes.
    if (v >= 0 && v < rows)
        return "";
    return field_name("ir", k) + ": row " + std::to_string(v) + " outside 0 .. " +
           std::to_string(rows - 1);
}

}  // namespace velmora
