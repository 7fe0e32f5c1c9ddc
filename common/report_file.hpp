#pragma once
// The per-problem quality report: a header line, then one tab-separated line per
// row: row, relative residual, sweeps run, tries, final mean change, status,
// sweeps of all tries, and, where parameters were learned, the learned delta,
// rho and xv (those learned, in that order).

#include "learn_names.hpp"
#include "output_files.hpp"

#include <array>
#include <cmath>
#include <span>
#include <string>

namespace velmora {

// fail wins over misfit (a relative residual above --residual-tol, whether the
// sweeps converged or ran out); converged and t_max are for rows within it.
enum class RowStatus : int { converged = 0, t_max = 1, fail = 2, misfit = 3 };

struct RowRecord {
    double residual = 0;  // ||y - |F x||| / ||y|| of the kept result
    int sweeps = 0;       // sweeps of the kept try (0 when t_max <= 0)
    int tries = 0;        // tries run
    double diff = 0;      // last mean change of the kept try
    RowStatus status = RowStatus::t_max;
    int sweeps_total = 0;  // sweeps of all tries
    // delta, rho, xv of the kept try where learned, else NaN.
    std::array<double, 3> learned{NAN, NAN, NAN};
};

// A packed record: its 6 figures, then with learning its 3 learned values.
inline constexpr int row_record_doubles = 6;
inline constexpr int learned_record_doubles = row_record_doubles + 3;

inline int record_doubles(unsigned learn)
{
    return learn != 0 ? learned_record_doubles : row_record_doubles;
}

// Packs a record into `doubles` doubles (record_doubles) for a message or a
// checkpoint, and back; unpacked without its learned values, they are NaN.
void pack_record(const RowRecord& r, double* out, int doubles = row_record_doubles);
RowRecord unpack_record(const double* in, int doubles = row_record_doubles);

const char* status_name(RowStatus s);

// The report as one of a set written together (rows must outlive the write),
// with a column for each parameter in learn.
OutputFile report_output(const std::string& path, std::span<const RowRecord> rows,
                         unsigned learn = 0);

// Written on its own, through a temporary file and a rename like the result file.
void write_report_file(const std::string& path, std::span<const RowRecord> rows,
                       unsigned learn = 0);

}  // namespace velmora
