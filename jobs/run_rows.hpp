#pragma once
// A program's job as the row engine takes it: the command line's options and
// the problem file's pattern and settings made into one RowJob, the solver's
// lines on stdout as every program prints them, and the lines only the master
// of a calibration prints, whatever format or schedule the job runs.

#include "row_engine.hpp"

#include "command_line.hpp"
#include "problem_file.hpp"
#include "report_file.hpp"

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace velmora {

// How every row is solved, from the command line.
RowOptions row_options(const RunOptions& opt);

// The problem's pattern (as laid out) and settings under ro, on the process's
// random source, each row seeded from the clock (frozen by --seed) as it starts.
// pb must outlive the job.
RowJob program_job(const Problem& pb, Layout layout, const RowOptions& ro);

// The command line's engine for job: --engine block with --block-rows and
// --fallback (fallback_default where --fallback is not given), on dense where
// given (else made here); nothing for the sequential engine.
void use_program_engine(RowJob& job, const RunOptions& opt, bool fallback_default,
                        std::shared_ptr<const DensePattern> dense = nullptr);

// The programs' lines for every solve (sweep_lines of disp), with service, if
// given, run after every sweep's line.
SweepSink program_sink(int disp, const std::function<void()>& service = {});

// Rows first_row .. of the starting matrix the master draws from seed into x
// (n entries a row); the process's random source is left seeded with seed.
void draw_starts(std::uint32_t seed, int n, std::uint64_t first_row,
                 std::span<std::complex<double>> x);

// "I am master! ..." and the average rows per process, on stdout, flushed.
void print_master_banner(int processes, const std::string& id, double avg_rows_per_process);

// The warning on negative magnitudes among total, on stderr; nothing when none is.
void warn_negative_magnitudes(const std::string& name, std::uint64_t negatives, std::uint64_t total);

}  // namespace velmora
