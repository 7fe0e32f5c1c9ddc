#pragma once
// The master's last step, the same in every schedule on every format, and the
// tally of rows its warning needs. MPI stays out of this header.

#include "common.hpp"

#include "output_files.hpp"
#include "run_rows.hpp"

#include <complex>
#include <span>

namespace velmora {

// The master's last step in every schedule: the result and (with --report) the
// report are written as one set, then the checkpoint, if any, is removed; misfit
// rows get one warning line, and a run with failed rows says so and ends with
// exit_failed.
// far_rows counts the rows whose magnitudes lie far from the solver's scale
// (count_far_rows): when most do, --normalize is named as the likely cure.
struct CheckpointFile;
int finish_master(const Problem& pb, const RunOptions& opt, const OutputFile& result,
                  std::span<const RowRecord> rec, int failed, int misfit, int far_rows,
                  CheckpointFile* ckpt);

// Rows of y (p values each) whose magnitudes lie far from the solver's scale.
int count_far_rows(int n, int nnz, int p, std::span<const double> y);

// The m x n result in the format of opt: output<id>.txt to be written, or
// output<id>.h5 already written into its temporary.
OutputFile matrix_output(const RunOptions& opt, int m, int n,
                         std::span<const std::complex<double>> h);

}  // namespace velmora
