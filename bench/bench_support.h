// Shared by the benchmark programs: the Google Benchmark run followed by a
// ratio report, and a best-of-rounds timer for interleaved comparisons.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace Brask::Bench {

// Best mean seconds per call of `work` over `rounds` rounds of `reps` calls.
template <typename F>
double best_seconds(F&& work, int rounds, int reps) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps);
    }
    return best;
}

// Runs the registered benchmarks, then prints the program's ratios.
template <typename Report>
int run_then_report(int argc, char** argv, Report&& report) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();
    return 0;
}

}  // namespace Brask::Bench
