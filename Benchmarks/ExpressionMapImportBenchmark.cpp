// Reads the whole folder of real expression maps (168 files) from disk and converts each, as an import of
// that folder would; reports files per second. The maps as published have no remote keys, so each ends
// in the reader's "no playable notes" error after a full parse.
#include "CubaseExpressionMapBridge.hpp"
#include "Files.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

void readWholeCorpus(benchmark::State& state) {
    const std::filesystem::path folder = Files::pathFromUtf8(ORVIK_CORPUS_DIR);
    int64_t files = 0;
    for (auto _ : state) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.path().extension() != ".expressionmap") continue;
            std::string text = Files::read(entry.path());
            try {
                benchmark::DoNotOptimize(CubaseExpressionMapBridge::plistXML(text, entry.path().stem().string()));
            } catch (const CubaseExpressionMapBridge::ImportError& error) {
                benchmark::DoNotOptimize(error.value());
            }
            ++files;
        }
    }
    state.counters["files_per_second"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(readWholeCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
