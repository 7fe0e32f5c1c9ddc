#include "worker_rows.hpp"

namespace velmora {

bool worker_receives_rows(const WorkerRows& wr) { return wr.local == nullptr; }

void size_received_block(WorkerRows& wr, int rows)
{
    wr.x.resize(entries(rows, wr.pb->n));
    wr.y.resize(entries(rows, wr.pb->p));
}

RowSlot take_assigned_row(WorkerRows& wr, int row, std::span<const cplx> start,
                          std::span<const double> y)
{
    if (worker_receives_rows(wr)) {
        wr.x.assign(start.begin(), start.end());
        return {y, wr.x};
    }
    take_local_row(*wr.local, *wr.pb, row, start);
    return {wr.local->y, std::span<cplx>(wr.local->x).last(start.size())};
}

RowSlot take_assigned_block(WorkerRows& wr, std::span<const int> rows)
{
    const Problem& pb = *wr.pb;
    if (!worker_receives_rows(wr))
        take_local_block(*wr.local, pb, rows);
    const std::span<const double> y = worker_receives_rows(wr) ? std::span<const double>(wr.y)
                                                                : std::span<const double>(wr.local->y);
    const std::span<cplx> x = worker_receives_rows(wr) ? std::span<cplx>(wr.x) : std::span<cplx>(wr.local->x);
    const auto k = static_cast<int>(rows.size());
    return {y.last(entries(k, pb.p)), x.last(entries(k, pb.n))};
}

}  // namespace velmora
