#include "report_file.hpp"

#include <cstdio>

namespace velmora {

void pack_record(const RowRecord& r, double* out)
{
    out[0] = r.residual;
    out[1] = r.sweeps;
    out[2] = r.tries;
    out[3] = r.diff;
    out[4] = static_cast<double>(static_cast<int>(r.status));
    out[5] = r.sweeps_total;
}

RowRecord unpack_record(const double* in)
{
    RowRecord r;
    r.residual = in[0];
    r.sweeps = static_cast<int>(in[1]);
    r.tries = static_cast<int>(in[2]);
    r.diff = in[3];
    r.status = static_cast<RowStatus>(static_cast<int>(in[4]));
    r.sweeps_total = static_cast<int>(in[5]);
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
    return "?";
}

OutputFile report_output(const std::string& path, std::span<const RowRecord> rows)
{
    return {path, [rows](std::FILE* fp) {
                bool ok = std::fputs("row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total\n",
                                     fp) >= 0;
                for (std::size_t k = 0; k < rows.size() && ok; ++k) {
                    const RowRecord& r = rows[k];
                    ok = std::fprintf(fp, "%zu\t%.6e\t%d\t%d\t%.6e\t%s\t%d\n", k, r.residual,
                                      r.sweeps, r.tries, r.diff, status_name(r.status),
                                      r.sweeps_total) > 0;
                }
                return ok;
            }};
}

void write_report_file(const std::string& path, std::span<const RowRecord> rows)
{
    const OutputFile f = report_output(path, rows);
    write_files_together(std::span<const OutputFile>(&f, 1));
}

}  // namespace velmora
