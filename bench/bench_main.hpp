#pragma once
// The end of a benchmark main that registers benchmarks at run time (one per
// SIMD path this CPU runs) before handing over to Google Benchmark.

#include <benchmark/benchmark.h>

namespace velmora {

inline int run_registered_benchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace velmora
