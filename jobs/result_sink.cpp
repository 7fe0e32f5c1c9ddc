/*
 * Turns solved rows into an output file of the job's format and hands it, with the report if one
 * is wanted, to a single write.
 */
#include "result_sink.hpp"

#include "h5_result_file.hpp"
#include "result_file.hpp"

#include <string>
#include <vector>

namespace velmora {

OutputFile solved_output(const RunOptions& opt, bool matrix, std::uint64_t rows, std::uint64_t n,
                         std::span<const std::complex<double>> x)
{
    const std::string nameo = output_path(opt);
    // HDF5 and MATLAB share this path; the last value of ResultShape tells the two apart.
    if (opt.format != FileFormat::text)
        return prepared_output(
            nameo, prepare_h5_result_file(
                       nameo, ResultShape{matrix, rows, n, opt.format == FileFormat::mat}, x));
    return result_output(nameo, x);
}

void write_result_set(const RunOptions& opt, const OutputFile& result, std::span<const RowRecord> rec)
{
    std::vector<OutputFile> files{result};
    if (opt.report)
        files.push_back(report_output(report_path(opt), rec, opt.learn));
    write_files_together(files);
}

}  // namespace velmora
