#pragma once
// Between the files and the solver, for the drivers: a pattern read from a file
// as the solver's view, and a row's outcome as the report's record. The solver
// itself knows neither the files' types nor these conversions (the settings
// need none: the files hold the solver's SolverSettings).

#include "problem_file.hpp"
#include "report_file.hpp"
#include "solve_row.hpp"

namespace velmora {

// The pattern has m rows in the recovery layout and p in the calibration layout.
inline PatternView pattern_view(const Problem& pb, Layout layout)
{
    return PatternView{pb.n, layout == Layout::calibration ? pb.p : pb.m, pb.jc, pb.ir};
}

// The report's statuses carry the solver's numbers.
static_assert(static_cast<int>(RowStatus::converged) == static_cast<int>(SolveStatus::converged) &&
              static_cast<int>(RowStatus::t_max) == static_cast<int>(SolveStatus::t_max) &&
              static_cast<int>(RowStatus::fail) == static_cast<int>(SolveStatus::fail) &&
              static_cast<int>(RowStatus::misfit) == static_cast<int>(SolveStatus::misfit));

inline RowRecord row_record(const RowOutcome& o)
{
    return RowRecord{o.residual, o.sweeps, o.tries, o.diff, static_cast<RowStatus>(o.status),
                     o.sweeps_total, o.learned};
}

}  // namespace velmora
