// Estimating every row of a 1,024-track orchestral template against a library of 336 banks.
#include "AutoAssignEstimator.hpp"
#include "OrchestralTemplate.hpp"

#include <benchmark/benchmark.h>

namespace {

void EstimateLargeTemplate(benchmark::State& state) {
    const OrchestralTemplate orchestra = orchestralTemplate();
    for (auto _ : state) {
        const AutoAssignEstimator estimator(orchestra.targets, orchestra.trackNames);
        size_t matches = 0;
        for (const auto& [index, name] : orchestra.trackNames)
            matches += estimator.estimatedAutoAssignMatch(index, name).has_value();
        benchmark::DoNotOptimize(matches);
    }
}
BENCHMARK(EstimateLargeTemplate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
