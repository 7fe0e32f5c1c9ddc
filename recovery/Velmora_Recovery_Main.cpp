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

    const RowOptions ro{opt.normalize, opt.tries, opt.residual_tol, opt.accelerate,
                        opt.eps_rel, opt.mean_removal};
    RowRecord rec;
    solve_row(pb.n, pb.m, 0, 0, pb.y, pb.ir, pb.jc, pb.s, 0, ro, x, rec);
    std::fflush(stdout);

    try {
        if (opt.report)
            write_report_file(report_file_name(opt.id), std::span<const RowRecord>(&rec, 1));
        write_result_file(nameo, x);
    } catch (const output_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return exit_input;
    }
    return rec.status == RowStatus::fail ? exit_failed : exit_ok;
}
