// The file layer's own costs, apart from the disk's: a job's start to its end (the thread it runs on, made
// and ended), which every save of a profile pays on top of its synced write of several milliseconds, and a
// whole read of a full profile, which the host's loop pays when it opens a project.
#include "Files.hpp"
#include "FullProfile.hpp"
#include "MappingProfileSnapshot.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

namespace {

void SaveJobStartToEnd(benchmark::State& state) {
    for (auto _ : state) {
        Files::SaveJob job = Files::SaveJob::start([] {});
        std::optional<Files::Error> failure = job.take();
        if (failure) state.SkipWithError(failure->what());
    }
}
BENCHMARK(SaveJobStartToEnd)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The bytes of a full profile (1,024 tracks, every table filled).
void ReadFullProfile(benchmark::State& state) {
    MappingProfileSnapshot empty;
    empty.oscTrackIdentityByIndex.emplace();
    std::filesystem::path file = std::filesystem::temp_directory_path() / "orvik-files-benchmark.json";
    Files::writeAtomicallyUnsynced(file, fullProfile(empty).compactDocument());
    for (auto _ : state)
        benchmark::DoNotOptimize(Files::read(file));
    Files::remove(file);
}
BENCHMARK(ReadFullProfile)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
