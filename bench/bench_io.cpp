// Reading a large calibration problem and writing a large result, against the
// per-value stdio routines they replace (fscanf "%d"/"%lf", fprintf "%0.16f").
// The files are made once in the system temporary directory.

#include "problem_file.hpp"
#include "result_file.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

namespace {

// About 100 MB: m = 2400 rows of p = 2048 magnitudes, n = 512, pattern half ones.
constexpr int bm = 2400, bn = 512, bp = 2048;

// The path is built on the first call and kept in a static, so later calls in the run only return
// it. Callers fetch it before their timing loop, which keeps generation out of the figures.
const std::string& problem_path()
{
    static const std::string path = [] {
        // An existing file is accepted by its name alone. After changing the sizes, the seed or
        // the format, delete the old file or the benchmarks will go on reading it.
        const std::string p = (std::filesystem::temp_directory_path() / "velmora-bench-io.txt").string();
        if (std::filesystem::exists(p))
            return p;
        std::mt19937_64 gen(1);
        std::bernoulli_distribution one(0.5);
        std::uniform_real_distribution<double> mag(0.0, 3.0);
        // Compressed columns: the row indices of column i are ir[jc[i]] up to but excluding
        // ir[jc[i+1]], in ascending order. jc therefore starts at 0 and ends with bn + 1 entries.
        std::vector<int> jc{0}, ir;
        for (int i = 0; i < bn; ++i) {
            for (int mu = 0; mu < bp; ++mu)
                if (one(gen))
                    ir.push_back(mu);
            jc.push_back(static_cast<int>(ir.size()));
        }
        std::FILE* fp = std::fopen(p.c_str(), "w");
        // Written only after the pattern is drawn, because the header carries ir.size(). The
        // second line holds the nine settings in the order fscanf_reader takes them: delta 1e-6,
        // p_prms 1 0 0.004, t_max 3000, eps 1e-8, disp 0, damp 0.97, vnf 1e-10.
        std::fprintf(fp, "%d %d %d %zu\n1e-6 1 0 0.004 3000 1e-8 0 0.97 1e-10\n", bm, bn, bp, ir.size());
        for (int v : jc)
            std::fprintf(fp, "%d\n", v);
        for (int v : ir)
            std::fprintf(fp, "%d\n", v);
        // 17 significant digits bring every double back exactly, so the two readers can be
        // compared with plain equality.
        for (long k = 0; k < static_cast<long>(bm) * bp; ++k)
            std::fprintf(fp, "%.17g\n", mag(gen));
        std::fclose(fp);
        return p;
    }();
    return path;
}

// The reader the buffered one replaces: one fscanf per value.
void fscanf_reader(const std::string& path, Problem& pb)
{
    std::FILE* fp = std::fopen(path.c_str(), "r");
    if (!fp || std::fscanf(fp, "%d %d %d %d", &pb.m, &pb.n, &pb.p, &pb.nnz) != 4)
        throw std::runtime_error("read failed");
    SolverSettings& s = pb.s;
    if (std::fscanf(fp, "%lf %lf %lf %lf %d %lf %d %lf %lf", &s.delta, &s.p_prms[0], &s.p_prms[1],
                    &s.p_prms[2], &s.t_max, &s.eps, &s.disp, &s.damp, &s.vnf) != 9)
        throw std::runtime_error("read failed");
    // The sizes come from the header, so it has to be parsed before these. jc has one entry more
    // than there are columns.
    pb.jc.resize(pb.n + 1);
    pb.ir.resize(pb.nnz);
    pb.y.resize(static_cast<std::size_t>(pb.m) * pb.p);
    for (auto& v : pb.jc)
        benchmark::DoNotOptimize(std::fscanf(fp, "%d", &v));
    for (auto& v : pb.ir)
        benchmark::DoNotOptimize(std::fscanf(fp, "%d", &v));
    for (auto& v : pb.y)
        benchmark::DoNotOptimize(std::fscanf(fp, "%lf", &v));
    std::fclose(fp);
}

void set_bytes(benchmark::State& state, const std::string& path)
{
    // Call this after the timing loop, when the file exists with its final size: the total is
    // iterations times that size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void BM_ReadProblem(benchmark::State& state)
{
    const std::string& path = problem_path();
    for (auto _ : state) {
        // A new Problem each time, so every iteration pays for allocating its arrays as well as
        // for parsing.
        Problem pb;
        read_problem(path, Layout::calibration, true, 0, pb);
        benchmark::DoNotOptimize(pb.y.data());
    }
    set_bytes(state, path);
}

void BM_ReadProblemFscanf(benchmark::State& state)
{
    const std::string& path = problem_path();
    Problem check;
    // The reference is read once, outside the timed loop.
    read_problem(path, Layout::calibration, true, 0, check);
    for (auto _ : state) {
        Problem pb;
        fscanf_reader(path, pb);
        if (pb.y != check.y || pb.ir != check.ir)
            state.SkipWithError("the two readers disagree");
        benchmark::DoNotOptimize(pb.y.data());
    }
    set_bytes(state, path);
}

const std::vector<std::complex<double>>& million_entries()
{
    static const std::vector<std::complex<double>> x = [] {
        std::mt19937_64 gen(2);
        std::normal_distribution<double> normal(0.0, 0.1);
        std::vector<std::complex<double>> v(1000000);
        // Braces evaluate left to right, so the real part always takes the first draw and the
        // fixed seed gives the same entries every run.
        for (auto& z : v)
            z = {normal(gen), normal(gen)};
        return v;
    }();
    return x;
}

std::string out_path(const char* tag)
{
    return (std::filesystem::temp_directory_path() / (std::string("velmora-bench-") + tag + ".txt")).string();
}

void BM_WriteResult(benchmark::State& state)
{
    const auto& x = million_entries();
    const std::string path = out_path("write");
    for (auto _ : state)
        write_result_file(path, x);
    set_bytes(state, path);
}

void BM_WriteResultFprintf(benchmark::State& state)
{
    const auto& x = million_entries();
    const std::string path = out_path("fprintf");
    for (auto _ : state) {
        std::FILE* fp = std::fopen(path.c_str(), "w");
        for (const auto& z : x) {
            // A NaN real part writes both parts as a bare 0, whatever the imaginary part is.
            if (std::isnan(z.real()))
                std::fprintf(fp, "0\n0\n");
            else
                std::fprintf(fp, "%0.16f\n%0.16f\n", z.real(), z.imag());
        }
        // Closing inside the loop makes the final flush of the stdio buffer part of the measured
        // time.
        std::fclose(fp);
    }
    // Written again here so that the comparison also works when a filter leaves BM_WriteResult
    // out.
    write_result_file(out_path("write"), x);
    std::FILE* a = std::fopen(path.c_str(), "rb");
    std::FILE* b = std::fopen(out_path("write").c_str(), "rb");
    // Runs until both files end. If one is shorter, its EOF meets a byte of the other and counts
    // as a difference.
    for (int ca = 0, cb = 0; ca != EOF || cb != EOF;) {
        ca = std::fgetc(a);
        cb = std::fgetc(b);
        if (ca != cb) {
            state.SkipWithError("the two writers' bytes differ");
            break;
        }
    }
    std::fclose(a);
    std::fclose(b);
    set_bytes(state, path);
}

}  // namespace

// Fixed iteration counts replace the library's own search for a run length, which keeps these long
// passes few.
BENCHMARK(BM_ReadProblem)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadProblemFscanf)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteResult)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteResultFprintf)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace velmora

BENCHMARK_MAIN();
