/*
 * Ends the master's side of a job once every row has its record: the result is written, the
 * checkpoint dropped, and misfit and failed rows are reported on stderr. The tally of badly scaled
 * rows serves only to choose the wording of the misfit warning. Misfit rows alone leave the exit
 * status at exit_ok; failed rows change it.
 */
#include "master_finish.hpp"

#include "command_line.hpp"
#include "result_sink.hpp"
#include "signals.hpp"
#include "checkpoint_file.hpp"

#include <cstdio>
#include <string>

namespace velmora {

int count_far_rows(int n, int nnz, int p, std::span<const double> y)
{
    int far = 0;
    // Integer division ignores values short of a whole row, and p = 0 gives no rows instead of a
    // division by zero.
    const std::size_t rows = p > 0 ? y.size() / static_cast<std::size_t>(p) : 0;
    for (std::size_t row = 0; row < rows; ++row)
        far += scale_far_from_solver(normalization_scale(
                   n, nnz, y.subspan(row * static_cast<std::size_t>(p), static_cast<std::size_t>(p))))
                   ? 1
                   : 0;
    return far;
}

OutputFile matrix_output(const RunOptions& opt, int m, int n, std::span<const std::complex<double>> h)
{
    return solved_output(opt, true, static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(n), h);
}

int finish_master(const Problem& pb, const RunOptions& opt, const OutputFile& result,
                  std::span<const RowRecord> rec, int failed, int misfit, int far_rows,
                  CheckpointFile* ckpt)
{
    const std::string nameo = result.path;
    write_result_set(opt, result, rec);
    if (ckpt) {
        // Reached only when write_result_set has returned, so an exception from it leaves the
        // checkpoint for a resume. The note goes first because it points to the file removed next.
        cleanup_clear_note();
        remove_checkpoint(*ckpt);
    }
    if (misfit > 0)
        std::fprintf(stderr, "%s\n",
                     misfit_rows_warning(input_path(opt), misfit, pb.m, opt.residual_tol,
                                         !opt.normalize && 2 * far_rows > pb.m)
                         .c_str());
    if (failed > 0) {
        std::fprintf(stderr,
                     "%s: %d of %d rows failed (their solves ended with a NaN mean change, "
                     "or, under --accelerate, their magnitudes are all 0); written as they "
                     "were left\n",
                     nameo.c_str(), failed, pb.m);
        return exit_failed;
    }
    return exit_ok;
}

}  // namespace velmora
