// Velmora_Simulate: writes a synthetic problem file and its ground truth.

#include "command_line.hpp"
#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "mat_problem_file.hpp"
#include "problem_writer.hpp"
#include "result_file.hpp"
#include "signals.hpp"
#include "simulate.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

// Turns command-line options into a complete SimRequest, has simulate() draw the problem and its
// answer, writes the two files and prints a summary. Defaults are filled in by dependency: layout,
// then n, then the sizes that are multiples of n, then xv from the energy, and last the noise
// variance from what was actually chosen. Requests are refused before the first file is opened.
// Both file names share one identifier and one format, so that the solver and scorer can find the
// pair.
std::string truth_file_name(const std::string& id, FileFormat f)
{
    return "truth" + id + file_extension(f);
}

// The shortest text that reads back as v, so the summary shows what the file holds.
std::string shortest(double v)
{
    char buf[32];
    // Without a precision to_chars picks the shortest form, at most 24 characters for a double, so
    // 32 suffice. It writes no terminating zero, so the string is built from the start and end
    // pointers.
    return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

}  // namespace

}  // namespace velmora

using namespace velmora;

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "Velmora_Simulate";
    CLI::App app{"Writes a synthetic phase-retrieval problem, input<id>.txt, and its answer, "
                 "truth<id>.txt (result-file format), in the working directory (with --format "
                 "h5: input<id>.h5 and truth<id>.h5; mat: input<id>.mat and truth<id>.mat, "
                 "MATLAB v7.3).",
                 program};
    app.set_version_flag("--version", VELMORA_VERSION);

    std::string id = "0";
    Layout layout = Layout::recovery;
    // Left empty by the parser when not given, because their defaults depend on the layout and on
    // n, which are known only after parsing.
    std::optional<int> m, n, p;
    std::optional<double> xv, energy, delta;
    std::optional<std::uint64_t> seed;
    SimRequest req;

    app.add_option("id", id, "problem identifier: writes input<id>.txt and truth<id>.txt")
        ->capture_default_str();
    const std::map<std::string, Layout> layouts{{"recovery", Layout::recovery},
                                                {"calibration", Layout::calibration}};
    app.add_option("--layout", layout, "recovery (one vector) or calibration (m rows)")
        ->transform(CLI::CheckedTransformer(layouts, CLI::ignore_case))
        ->default_str("recovery");
    app.add_option("-m", m,
                   "recovery: number of measurements (default 4n); calibration: number of rows "
                   "(default 16)");
    app.add_option("-n", n, "unknowns per vector or row (default 128 recovery, 64 calibration)");
    // The handle is kept to ask later whether -p was typed at all, since in the recovery layout
    // its mere presence is an error.
    auto* p_opt = app.add_option("-p", p, "calibration: measurements per row (default 4n)");
    app.add_option("--density", req.density, "probability of a one in the pattern")
        ->capture_default_str();
    app.add_option("--rho", req.rho, "probability that an unknown is non-zero")
        ->capture_default_str();
    app.add_option("--xm", req.xm, "mean of a non-zero unknown (real part only)")
        ->capture_default_str();
    auto* xv_opt = app.add_option("--xv", xv, "E|x - xm|^2 of a non-zero unknown "
                                              "(default: from --energy)");
    // Energy and xv determine each other once rho and xm are fixed, so giving both is refused by
    // the parser.
    app.add_option("--energy", energy, "E|x|^2 of an unknown, = rho (xm^2 + xv) (default 2/n)")
        ->excludes(xv_opt);
    app.add_option("--delta", delta,
                   "noise variance E|w|^2 (default 1e-6 times the expected |Fx|^2, "
                   "density n E|x|^2)");
    app.add_option("--t-max", req.solver.t_max, "solver setting: largest number of sweeps")
        ->capture_default_str();
    app.add_option("--eps", req.solver.eps, "solver setting: convergence threshold")
        ->capture_default_str();
    app.add_option("--disp", req.solver.disp, "solver setting: non-zero prints progress")
        ->capture_default_str();
    app.add_option("--damp", req.solver.damp, "solver setting: damping weight")
        ->capture_default_str();
    app.add_option("--vnf", req.solver.vnf, "solver setting: floor base (floored variances "
                                             "become 0.1 vnf)")
        ->capture_default_str();
    app.add_option("--seed", seed, "seed of every draw (default: a random seed, printed)");
    FileFormat format = FileFormat::text;
    add_format_option(app, format,
                      "h5: write input<id>.h5 and truth<id>.h5 instead; mat: input<id>.mat and "
                      "truth<id>.mat (MATLAB v7.3)");

    // A status of 0 or more ends the program here, as after --help; a negative one means the
    // options are ready to use.
    if (const int status = parse_arguments(app, argc, argv, "see " + program + " --help");
        status >= 0)
        return status;
    // The identifier becomes part of both file names, so a slash, as in a/b, would lead out of the
    // working directory.
    if (!valid_identifier(id)) {
        std::fprintf(stderr,
                     "%s: identifier \"%s\": use letters, digits, '.', '_' and '-' only, not "
                     "starting with '-'\n",
                     program.c_str(), id.c_str());
        return exit_input;
    }

    const bool calib = layout == Layout::calibration;
    if (!calib && p_opt->count() > 0) {
        std::fprintf(stderr, "%s: -p belongs to the calibration layout (use -m for recovery)\n",
                     program.c_str());
        return exit_usage;
    }
    req.layout = layout;
    // n has to be settled first, since the default m of recovery and the default p of calibration
    // are multiples of it: -n 64 alone gives m = 256.
    req.n = n.value_or(calib ? default_calibration_n : default_recovery_n);
    if (calib) {
        req.m = m.value_or(default_calibration_rows);
        req.p = p.value_or(default_measurement_ratio * req.n);
    } else {
        req.m = m.value_or(default_measurement_ratio * req.n);
    }

    // The test on n avoids a division by zero; a negative n passes with energy 0 and is refused by
    // simulate() further down.
    const double e = energy.value_or(req.n > 0 ? default_energy_times_n / req.n : 0);
    if (xv) {
        req.xv = *xv;
    } else if (req.rho > 0) {
        // Solves energy = rho (xm^2 + xv) for xv. Energy 100 with rho 0.25 and xm 0 gives 400;
        // energy 0.1 with rho 0.5 and xm 1 gives 0.2 - 1 = -0.8, which no variance can be.
        req.xv = e / req.rho - req.xm * req.xm;
        // Written as a negation so that a NaN is refused along with a negative value.
        if (!(req.xv >= 0)) {
            std::fprintf(stderr, "%s: --energy %g is below rho xm^2 = %g: no xv reaches it\n",
                         program.c_str(), e, req.rho * req.xm * req.xm);
            return exit_usage;
        }
    } else {
        // Every unknown is 0; xv only has to be a valid prior variance.
        req.xv = e;
    }
    // Computed again from the final rho, xm and xv, since with --xv the energy e was never used.
    // With rho = 0 it is 0, and so is the default noise.
    const double energy_drawn = req.rho * (req.xm * req.xm + req.xv);
    // The noise follows the expected signal power: density 0.5, n = 128 and energy 2/128 give a
    // power of 1, so delta is default_relative_delta itself.
    req.delta = delta.value_or(default_relative_delta * req.density * req.n * energy_drawn);
    // A random seed is stored in the request like a given one, so the last line printed can name
    // it and the run can be repeated.
    req.seed = seed ? *seed : std::random_device{}();

    Simulation sim;
    try {
        // Sizes and probabilities are checked in here rather than by the option parser, so what it
        // throws is reported as a usage error.
        sim = simulate(req);
    } catch (const std::invalid_argument& ex) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), ex.what());
        return exit_usage;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory for m = %d, n = %d, p = %d\n", program.c_str(),
                     req.m, req.n, req.p);
        return exit_input;
    }

    const std::string input = problem_file_name(id, format), truth = truth_file_name(id, format);
    // Called before the first write, so that it is in place when a signal arrives during the
    // writing.
    install_signal_cleanup();
    try {
        if (format != FileFormat::text) {
            const bool matlab = format == FileFormat::mat;
            if (matlab)
                write_mat_problem_file(input, layout, sim.pb);
            else
                write_h5_problem_file(input, layout, sim.pb);
            // One writer serves both formats, as MATLAB v7.3 files are HDF5; the last member of
            // the shape tells it which is wanted. Calibration is stored as an m by n matrix, so
            // the scorer can later read the row length from the file, and recovery as one row of
            // n.
            write_h5_result_file(truth,
                                 calib ? ResultShape{true, static_cast<std::uint64_t>(req.m),
                                                     static_cast<std::uint64_t>(req.n), matlab}
                                       : ResultShape{false, 1, static_cast<std::uint64_t>(req.n),
                                                     matlab},
                                 sim.truth);
        } else {
            write_problem_file(input, layout, sim.pb);
            write_result_file(truth, sim.truth);
        }
    } catch (const output_error& ex) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), ex.what());
        return exit_input;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory writing %s\n", program.c_str(), input.c_str());
        return exit_input;
    }

    // Sizes are printed from the problem, not the request, because nnz is known only once the
    // pattern has been drawn.
    const Problem& pb = sim.pb;
    if (calib)
        std::printf("%s: calibration, m = %d rows, n = %d, p = %d, nnz = %d\n", input.c_str(), pb.m,
                    pb.n, pb.p, pb.nnz);
    else
        std::printf("%s: recovery, m = %d, n = %d, nnz = %d\n", input.c_str(), pb.m, pb.n, pb.nnz);
    // The doubles go through shortest() so that each can be typed back as an option and give the
    // same value; a fixed %g would cut digits off.
    std::printf("  rho %s, xm %s, xv %s, delta %s, t_max %d, eps %s, disp %d, damp %s, vnf %s\n",
                shortest(req.rho).c_str(), shortest(req.xm).c_str(), shortest(req.xv).c_str(),
                shortest(req.delta).c_str(), req.solver.t_max, shortest(req.solver.eps).c_str(),
                req.solver.disp, shortest(req.solver.damp).c_str(),
                shortest(req.solver.vnf).c_str());
    // The cast makes the seed match %llu on platforms where a 64-bit integer is a different type.
    std::printf("%s: the answer; seed %llu\n", truth.c_str(),
                static_cast<unsigned long long>(req.seed));
    return exit_ok;
}
