#include "Velmora_Recovery.hpp"

#include "common.hpp"
#include "solve_row.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    RunOptions opt;
    if (const int st = parse_command_line(
            argc, argv, "Recovers a sparse complex vector from magnitude-only measurements.", opt);
        st >= 0)
        return st;
    if (opt.seed)
        freeze_clock(*opt.seed);
    install_signal_cleanup();

    const std::string name = problem_file_name(opt.id);
    const std::string nameo = result_file_name(opt.id);
    Problem pb;
    try {
        read_problem(name, Layout::recovery, true, 16.0 * 2, pb);
    } catch (const input_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return exit_input;
    }
    if (!pb.warning.empty())
        std::fprintf(stderr, "%s\n", pb.warning.c_str());

    seed_random(current_time());
    std::vector<std::complex<double>> x(static_cast<std::size_t>(pb.n));
    draw_start(pb.n, x);

    const RowOptions ro{opt.normalize, opt.tries, opt.residual_tol};
    RowRecord rec;
    solve_row(pb.n, pb.m, 0, 0, pb.y, pb.ir, pb.jc, pb.s, 0, ro, x, rec);
    std::fflush(stdout);

    try {
        std::vector<OutputFile> out{result_output(nameo, x)};
        if (opt.report)
            out.push_back(report_output(report_file_name(opt.id), std::span<const RowRecord>(&rec, 1)));
        write_files_together(out);
    } catch (const output_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return exit_input;
    }
    if (rec.status == RowStatus::misfit) {
        const bool far = scale_far_from_solver(normalization_scale(pb.n, pb.nnz, pb.y));
        std::fprintf(stderr, "%s\n",
                     misfit_warning(name, rec.residual, rec.sweeps, opt.residual_tol,
                                    far && !opt.normalize)
                         .c_str());
    }
    return rec.status == RowStatus::fail ? exit_failed : exit_ok;
}
