// Previews the whole folder of real expression maps (168 files) through the transfer's preview, as the
// front end's import preview does: find the files, read and convert each, infer sections and groups,
// then describe every bank. The maps as published have no remote keys and would stop at the first file,
// so the benchmark previews the copy Cubase saves once remote keys are assigned. Reports files per second.
#include "ExpressionMapCorpus.hpp"
#include "ExpressionMapTransfer.hpp"
#include "Files.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

void previewWholeCorpus(benchmark::State& state) {
    const std::filesystem::path copy = Files::pathFromUtf8(ORVIK_BENCH_WORK_DIR) / "Expression Maps";
    if (!ExpressionMapCorpus::writeAssignedCopy(Files::pathFromUtf8(ORVIK_CORPUS_DIR), copy)) {
        state.SkipWithError("a corpus map has a remote trigger without an unset note");
        return;
    }
    const std::vector<std::string> paths = {Files::utf8FromPath(copy)};
    int64_t files = 0;
    for (auto _ : state) {
        ExpressionMapTransfer transfer;
        nlohmann::json preview = transfer.preview(paths);
        files += preview["count"].get<int64_t>();
        benchmark::DoNotOptimize(preview);
    }
    state.counters["files_per_second"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(previewWholeCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
