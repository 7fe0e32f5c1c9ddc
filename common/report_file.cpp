/*
 * Converts per-row quality records to and from flat arrays of doubles, and prints them as a
 * tab-separated table. The packing pair must agree on slot order and on the doubles count, which
 * decides whether learned values travel. The table is produced by a callback that report_output
 * returns and write_files_together takes.
 */
#include "report_file.hpp"

#include <algorithm>
#include <cstdio>

namespace velmora {

void pack_record(const RowRecord& r, double* out, int doubles)
{
    out[0] = r.residual;
    out[1] = r.sweeps;
    out[2] = r.tries;
    out[3] = r.diff;
    // The enumerator's number is what is stored, so renumbering RowStatus changes the meaning of
    // records already packed.
    out[4] = static_cast<double>(static_cast<int>(r.status));
    out[5] = r.sweeps_total;
    // With 6 doubles nothing past out[5] is touched, so the shorter buffer is enough.
    if (doubles >= learned_record_doubles)
        std::copy(r.learned.begin(), r.learned.end(), out + row_record_doubles);
}

RowRecord unpack_record(const double* in, int doubles)
{
    // Starts with NaN in learned, which stays there when only the 6 figures are read.
    RowRecord r;
    r.residual = in[0];
    r.sweeps = static_cast<int>(in[1]);
    r.tries = static_cast<int>(in[2]);
    r.diff = in[3];
    r.status = static_cast<RowStatus>(static_cast<int>(in[4]));
    r.sweeps_total = static_cast<int>(in[5]);
    if (doubles >= learned_record_doubles)
        std::copy(in + row_record_doubles, in + learned_record_doubles, r.learned.begin());
    return r;
}

const char* status_name(RowStatus s)
{
    switch (s) {
    case RowStatus::converged:
        return "converged";
    case RowStatus::t_max:
        return "t_max";
    case RowStatus::fail:
        return "fail";
    case RowStatus::misfit:
        return "misfit";
    }
    // Reached only by a number outside the enumerators, which the cast in unpack_record can
    // produce.
    return "?";
}

OutputFile report_output(const std::string& path, std::span<const RowRecord> rows, unsigned learn)
{
    // The lambda holds a view of the rows, not a copy. Once a write fails, ok stays false and the
    // later writes are skipped.
    return {path, [rows, learn](std::FILE* fp) {
                bool ok = std::fputs("row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total",
                                     fp) >= 0;
                for (const auto& [bit, name] : learn_parameters)
                    if (ok && (learn & bit) != 0)
                        ok = std::fprintf(fp, "\t%s", name) > 0;
                ok = ok && std::fputc('\n', fp) != EOF;
                for (std::size_t k = 0; k < rows.size() && ok; ++k) {
                    const RowRecord& r = rows[k];
                    ok = std::fprintf(fp, "%zu\t%.6e\t%d\t%d\t%.6e\t%s\t%d", k, r.residual,
                                      r.sweeps, r.tries, r.diff, status_name(r.status),
                                      r.sweeps_total) > 0;
                    // Walks learn_parameters in the header line's order, so values stand under
                    // their names; entry j there must describe learned[j].
                    for (std::size_t j = 0; j < learn_parameters.size(); ++j)
                        if (ok && (learn & learn_parameters[j].first) != 0)
                            ok = std::fprintf(fp, "\t%.6e", r.learned[j]) > 0;
                    ok = ok && std::fputc('\n', fp) != EOF;
                }
                return ok;
            }};
}

void write_report_file(const std::string& path, std::span<const RowRecord> rows, unsigned learn)
{
    const OutputFile f = report_output(path, rows, learn);
    write_files_together(std::span<const OutputFile>(&f, 1));
}

}  // namespace velmora
