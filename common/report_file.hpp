#pragma once
// The per-problem quality report: a header line, then one tab-separated line per
// row: row, relative residual, sweeps run, tries, final mean change, status,
// sweeps of all tries.

#include "output_files.hpp"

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
};

inline constexpr int row_record_doubles = 6;

// Packs a record into 6 doubles for a message, and back.
void pack_record(const RowRecord& r, double* out);
RowRecord unpack_record(const double* in);

const char* status_name(RowStatus s);

// The report as one of a set written together (rows must outlive the write).
OutputFile report_output(const std::string& path, std::span<const RowRecord> rows);

// Written on its own, through a temporary file and a rename like the result file.
void write_report_file(const std::string& path, std::span<const RowRecord> rows);

}  // namespace velmora
