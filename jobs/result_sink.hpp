#pragma once
// Where a job's solved rows go: the result file in the job's format, and with
// --report the report beside it, written as one set. The HDF5 result is
// prepared through whichever HDF5 library the program links (common_h5 or
// common_h5_parallel).

#include "command_line.hpp"
#include "output_files.hpp"
#include "report_file.hpp"

#include <complex>
#include <cstdint>
#include <span>

namespace velmora {

// x as output<id> of opt's format: the text file still to be written, or the
// HDF5 or MATLAB file already written into its temporary. matrix: the
// calibration's rows x n matrix; otherwise the recovery's one vector (rows = 1).
OutputFile solved_output(const RunOptions& opt, bool matrix, std::uint64_t rows, std::uint64_t n,
                         std::span<const std::complex<double>> x);

// The result and, with --report, the report of rec: neither is replaced unless
// both could be written. Throws output_error.
void write_result_set(const RunOptions& opt, const OutputFile& result, std::span<const RowRecord> rec);

}  // namespace velmora
