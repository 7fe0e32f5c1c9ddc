/*
 * Turns row indices into views of the rows' magnitudes and unknowns. The views alias the source's
 * own storage, so writes through x land in place, and reallocating that storage invalidates them.
 */
#include "row_source.hpp"

#include <algorithm>
#include <cassert>

namespace velmora {

bool text_source(const RowSource& s) { return s.local == nullptr; }

RowSlot slot_of(RowSource& s, int row)
{
    const Problem& pb = *s.pb;
    const auto n = static_cast<std::size_t>(pb.n), p = static_cast<std::size_t>(pb.p);
    if (s.local) {
        LocalRows& l = *s.local;
        const std::size_t k = local_slot(l, row);
        return {std::span<const double>(l.y).subspan(static_cast<std::size_t>(local_y_offset(l, pb.p, k)), p),
                std::span<std::complex<double>>(l.x).subspan(k * n, n)};
    }
    std::size_t k = static_cast<std::size_t>(row);
    if (!s.every_row) {
        // Rows are stored by position: with s.row = {4, 7, 9}, row 7 gives k = 1.
        const auto it = std::lower_bound(s.row.begin(), s.row.end(), row);
        assert(it != s.row.end() && *it == row);
        k = static_cast<std::size_t>(it - s.row.begin());
    }
    const std::span<const double> y = s.every_row ? std::span<const double>(pb.y) : std::span<const double>(s.y);
    return {y.subspan(k * p, p), std::span<std::complex<double>>(s.x).subspan(k * n, n)};
}

RowSlot slots_of(RowSource& s, std::span<const int> rows)
{
    if (rows.empty())
        return {};
    const RowSlot first = slot_of(s, rows.front());
    const Problem& pb = *s.pb;
    // Only the first row is looked up and its spans are lengthened, so the rows must be adjacent
    // in storage: three rows from slot 2 cover x from 2n to 5n.
    return {{first.y.data(), rows.size() * static_cast<std::size_t>(pb.p)},
            {first.x.data(), rows.size() * static_cast<std::size_t>(pb.n)}};
}

}  // namespace velmora
