// Velmora_Score: relative error of a result file against a truth file.

#include "command_line.hpp"
#include "score.hpp"
#include "text_input.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

using namespace velmora;

// Reads truth and result as complex entries, settles on a row length, scores row against row and
// prints a table and a summary. Everything that can be refused is checked inside the try block
// before anything goes to stdout, so a refused run prints no partial table. The row length is -n
// if given, else the truth file's own, else the result file's, else the whole truth as one row. A
// high error is not a failure of the program: it still exits with success.
int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "Velmora_Score";
    CLI::App app{"Scores a result file against the truth: per row, min over a global phase "
                 "theta and over conjugation of ||x - e^(i theta) x_hat|| / ||x|| (||x_hat|| "
                 "for a zero row).",
                 program};
    app.set_version_flag("--version", VELMORA_VERSION);
    std::string truth_path, result_path;
    // Empty means that no -n was given, which both lets a file's own row length count and allows
    // the warning about a matrix scored as one vector.
    std::optional<long long> n;
    // Serves three purposes: it decides which rows the summary counts as below, whether a
    // whole-vector score is poor enough to look for a row length, and what that length has to
    // achieve. The warning negates "error < threshold", so a NaN error counts as poor too.
    double threshold = 1e-2;
    bool summary_only = false;
    app.add_option("truth", truth_path, "truth file, e.g. truth0.txt or truth0.h5")->required();
    app.add_option("result", result_path, "result file, e.g. output0.txt or output0.h5")->required();
    app.add_option("-n", n, "row length, for a matrix (default: an HDF5 matrix's own, else the "
                            "whole file is one row)")
        ->check(CLI::PositiveNumber);
    app.add_option("--threshold", threshold, "a row succeeds when its error is below this")
        ->capture_default_str();
    app.add_flag("--summary", summary_only, "print the summary line only, not one line per row");
    if (const int status = parse_arguments(app, argc, argv, "see " + program + " --help");
        status >= 0)
        return status;

    std::vector<RowScore> rows;
    try {
        // Each stays 0 unless the reader finds a row length in the file, as in an HDF5 matrix; the
        // choice below relies on 0 meaning unknown.
        std::size_t truth_n = 0, est_n = 0;
        const auto truth = read_result_entries(truth_path, truth_n);
        const auto est = read_result_entries(result_path, est_n);
        // Has to come before the row length is chosen: with no entries the last fallback,
        // truth.size(), would be 0.
        if (truth.empty())
            throw input_error(truth_path + ": no entries to compare");
        // Only the truth has to be finite. A result may hold NaN or infinity, since that is how a
        // failed solve looks, and its rows are scored and counted apart.
        for (std::size_t k = 0; k < truth.size(); ++k)
            if (!std::isfinite(truth[k].real()) || !std::isfinite(truth[k].imag()))
                throw input_error(truth_path + ": entry " + std::to_string(k) +
                                  " is not finite; a truth must be");
        // An HDF5 matrix knows its row length; a text file is one row unless -n says.
        const std::size_t len = n ? static_cast<std::size_t>(*n)
                                  : truth_n ? truth_n : est_n ? est_n : truth.size();
        // score_rows objects to sizes that do not fit, e.g. 3 entries in rows of 2; its message is
        // passed on with both file names in front.
        try {
            rows = score_rows(truth, est, len);
        } catch (const std::invalid_argument& e) {
            throw input_error(truth_path + " and " + result_path + " do not match: " + e.what());
        }
        // A non-finite error is a failed solve's only when the estimate holds a
        // non-finite entry; from finite entries it would be a number we cannot show.
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // Row k covers entries k * len up to (k + 1) * len; with len = 3, row 2 is entries 6
            // to 8. This stays inside est because score_rows has already accepted the sizes.
            const auto row = std::span(est).subspan(k * len, len);
            const bool finite = std::all_of(row.begin(), row.end(), [](std::complex<double> z) {
                return std::isfinite(z.real()) && std::isfinite(z.imag());
            });
            if (finite && !std::isfinite(rows[k].error))
                throw input_error(result_path + ": row " + std::to_string(k) +
                                  ": its error against " + truth_path +
                                  " cannot be computed: it lies beyond the range of a double");
        }
        // Text records no row length: a calibration's matrix scored as one
        // vector looks like a failure. Said on stderr; the lines stay as asked.
        if (!n && len == truth.size() && rows.size() == 1 && !(rows[0].error < threshold))
            if (const std::size_t guess = likely_row_length(truth, est, threshold); guess > 0)
                std::fprintf(stderr,
                             "%s: warning: without -n the %zu entries were scored as one vector "
                             "(error %.3e); as rows of %zu (-n %zu) their median error is below "
                             "%g: give -n with a matrix's row length\n",
                             program.c_str(), truth.size(), rows[0].error, guess, guess,
                             threshold);
    } catch (const input_error& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return exit_input;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: %s and %s: out of memory for their entries\n", program.c_str(),
                     truth_path.c_str(), result_path.c_str());
        return exit_input;
    }

    if (!summary_only) {
        std::printf("%5s  %10s  %s\n", "row", "error", "conjugate");
        // The column widths match the header above, and a row's number counts from 0.
        for (std::size_t k = 0; k < rows.size(); ++k)
            std::printf("%5zu  %10.3e  %s\n", k, rows[k].error, rows[k].conjugated ? "yes" : "no");
    }
    const ScoreSummary s = summarize(rows, threshold);
    // The division is sound because the truth is not empty, so there is at least one row.
    std::printf("rows %zu  median %.3e  mean %.3e  below %g: %zu/%zu = %.3f  conjugate: %zu/%zu\n",
                s.rows, s.median, s.mean, threshold, s.below, s.rows,
                static_cast<double>(s.below) / static_cast<double>(s.rows), s.conjugated, s.rows);
    if (s.non_finite > 0)
        std::printf("%zu rows hold non-finite estimates (a failed solve)\n", s.non_finite);
    return exit_ok;
}
