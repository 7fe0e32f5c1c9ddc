// common's HDF5 files, compiled against the serial headers, linked to the
// parallel HDF5 library: the pairing the calibration links. A plain file access
// and transfer only; MPI-IO is the calibration's.

#include "h5_problem_file.hpp"
#include "h5_result_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace velmora {

TEST(H5ParallelLink, ProblemAndResultRoundTrip)
{
    TempDir dir;
    Problem pb;
    pb.m = 2;
    pb.n = 2;
    pb.p = 2;
    pb.nnz = 3;
    pb.s.t_max = 5;
    pb.jc = {0, 2, 3};
    pb.ir = {0, 1, 1};
    pb.y = {0.25, 0.5, 0.75, 1.0};
    write_h5_problem_file(dir / "input0.h5", Layout::calibration, pb);
    H5ProblemInput in;
    Problem back;
    open_h5_problem(dir / "input0.h5", Layout::calibration, h5_default, in, back);
    read_h5_pattern(in, back);
    std::vector<double> row(2);
    read_h5_y_rows(in, 1, 1, h5_default, row);
    EXPECT_EQ(back.ir, pb.ir);
    EXPECT_EQ(row, (std::vector<double>{0.75, 1.0}));

    const std::vector<std::complex<double>> x{{1, -1}, {2, -2}, {3, -3}, {4, -4}};
    H5ResultOutput out;
    create_h5_result(dir / "out.h5", ResultShape{true, 2, 2}, h5_default, out);
    write_h5_result_rows(out, 1, 1, std::span(x).subspan(2), h5_default);
    write_h5_result_rows(out, 0, 1, x, h5_default);
    close_h5_result(out);
    ResultShape shape;
    std::vector<std::complex<double>> got;
    read_h5_result_file(dir / "out.h5", shape, got);
    EXPECT_EQ(got, x);
}

}  // namespace velmora
