// Reading a ~1 GB calibration problem on one process: the text file against
// the same problem in HDF5 (whole, and the quarter of the rows of y one of 4
// processes reads). The files are made once in the system temporary directory;
// every read is from the page cache, so the figures compare parsing and
// conversion, not disks.

#include "h5_problem_file.hpp"
#include "problem_file.hpp"
#include "problem_writer.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <span>
#include <vector>
#include <string>

namespace velmora {

namespace {

// m * p = 50.3 million magnitudes: 1.0 GB of text (shortest round-trip form),
// 0.4 GB of float64. n = 1024 with half the pattern ones.
constexpr int bm = 12288, bn = 1024, bp = 4096;

std::string temp_path(const char* name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

const std::string& text_path()
{
    static const std::string path = [] {
        const std::string txt = temp_path("velmora-bench-1g.txt");
        const std::string h5 = temp_path("velmora-bench-1g.h5");
        if (std::filesystem::exists(txt) && std::filesystem::exists(h5))
            return txt;
        std::mt19937_64 gen(1);
        std::bernoulli_distribution one(0.5);
        std::uniform_real_distribution<double> mag(0.0, 3.0);
        Problem pb;
        pb.m = bm;
        pb.n = bn;
        pb.p = bp;
        pb.s = {1e-6, {0.5, 0, 0.004}, 3000, 1e-8, 0, 0.97, 1e-10};
        pb.jc.push_back(0);
        for (int i = 0; i < bn; ++i) {
            for (int mu = 0; mu < bp; ++mu)
                if (one(gen))
                    pb.ir.push_back(mu);
            pb.jc.push_back(static_cast<int>(pb.ir.size()));
        }
        pb.nnz = static_cast<int>(pb.ir.size());
        pb.y.resize(static_cast<std::size_t>(bm) * bp);
        for (double& v : pb.y)
            v = mag(gen);
        write_problem_file(txt, Layout::calibration, pb);
        write_h5_problem_file(h5, Layout::calibration, pb);
        return txt;
    }();
    return path;
}

const std::string& h5_path()
{
    text_path();
    static const std::string path = temp_path("velmora-bench-1g.h5");
    return path;
}

void set_bytes(benchmark::State& state, const std::string& path)
{
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void BM_ReadText(benchmark::State& state)
{
    const std::string& path = text_path();
    for (auto _ : state) {
        Problem pb;
        read_problem(path, Layout::calibration, true, 0, pb);
        benchmark::DoNotOptimize(pb.y.data());
    }
    set_bytes(state, path);
}

void BM_ReadH5(benchmark::State& state)
{
    const std::string& path = h5_path();
    {
        Problem text, h5;
        read_problem(text_path(), Layout::calibration, true, 0, text);
        read_h5_problem(path, Layout::calibration, [](const Problem&) { return 0.0; }, h5);
        if (h5.y != text.y || h5.ir != text.ir || h5.jc != text.jc)
            state.SkipWithError("the two files disagree");
    }
    for (auto _ : state) {
        Problem pb;
        read_h5_problem(path, Layout::calibration, [](const Problem&) { return 0.0; }, pb);
        benchmark::DoNotOptimize(pb.y.data());
    }
    set_bytes(state, path);
}

// What one of 4 processes reads: the header, the whole pattern, its rows.
void BM_ReadH5QuarterOfRows(benchmark::State& state)
{
    const std::string& path = h5_path();
    for (auto _ : state) {
        H5ProblemInput in;
        Problem pb;
        open_h5_problem(path, Layout::calibration, h5_default, in, pb);
        read_h5_pattern(in, pb);
        const std::uint64_t rows = in.rows / 4;
        pb.y.resize(rows * in.row_len);
        read_h5_y_rows(in, rows, rows, h5_default, pb.y);
        benchmark::DoNotOptimize(pb.y.data());
    }
    set_bytes(state, path);
}

// The rows of y alone, on a file already open: a quarter of them as one
// hyperslab (the contiguous blocks), the same rows one at a time (what a rank
// reads under --schedule dynamic), and every fourth row as scattered sets of
// h5_row_set_runs rows (rows a rank took in turn, read as the calibration
// reads them). Reports the time a row.
void BM_ReadH5Rows(benchmark::State& state)
{
    const std::string& path = h5_path();
    H5ProblemInput in;
    Problem pb;
    open_h5_problem(path, Layout::calibration, h5_default, in, pb);
    const std::uint64_t rows = in.rows / 4;
    std::vector<double> y(rows * in.row_len);
    std::vector<int> every_fourth;
    for (std::uint64_t r = 0; r < rows; ++r)
        every_fourth.push_back(static_cast<int>(4 * r));
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            read_h5_y_rows(in, rows, rows, h5_default, y);
            break;
        case 1:
            for (std::uint64_t r = 0; r < rows; ++r)
                read_h5_y_rows(in, rows + r, 1, h5_default,
                               std::span<double>(y).subspan(r * in.row_len, in.row_len));
            break;
        default:
            // In pieces of h5_row_set_runs runs, as the calibration reads them.
            for (std::size_t at = 0; at < every_fourth.size();) {
                const std::span<const int> rest = std::span<const int>(every_fourth).subspan(at);
                const std::size_t len = row_set_prefix(rest, h5_row_set_runs);
                read_h5_y_row_set(in, rest.first(len), h5_default,
                                  std::span<double>(y).subspan(at * in.row_len));
                at += len;
            }
        }
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["us_per_row"] = benchmark::Counter(
        static_cast<double>(rows) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                              benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) == 0 ? "one block" : state.range(0) == 1 ? "row by row" : "every fourth row, in sets");
}

}  // namespace

BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadH5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadH5QuarterOfRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadH5Rows)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2)->Iterations(3);

}  // namespace velmora

BENCHMARK_MAIN();
