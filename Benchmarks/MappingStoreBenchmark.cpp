// Saving a full profile: 1,024 tracks with every table filled and a bank link on each row. A save
// writes the backup and the profile, each flushed and replaced atomically, so the figures include the
// disk's share.
#include "MappingStore.hpp"
#include "Files.hpp"
#include "FullProfile.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

void SaveFullProfile(benchmark::State& state) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "orvik-store-benchmark";
    std::filesystem::remove_all(folder);
    Files::createFolders(folder);
    {
        MappingStore store(folder, MappingStore::defaultFileName, {});
        store.applySnapshot(fullProfile(store.makeSnapshot()));
        for (auto _ : state) store.save();
        if (store.recoveryMessage()) state.SkipWithError(store.recoveryMessage()->c_str());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(SaveFullProfile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
