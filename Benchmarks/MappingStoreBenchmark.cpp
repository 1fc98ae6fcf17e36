// Saving a full profile: 1,024 tracks with every table filled and a bank link on each row. A save
// syncs the profile's new bytes in a temporary file, makes the bytes it replaces the backup (a second name
// of the file, nothing written) and renames the temporary file into place, syncing the folder, so the
// figures include the disk's share.
#include "Files.hpp"
#include "FullProfile.hpp"
#include "Json/JsonWriter.hpp"
#include "MappingStore.hpp"
#include "RemovedFolder.hpp"
#include "SaveSettling.hpp"
#include "StructuralMappingTransactionVerifier.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

// Runs `body` on a store holding a full profile (saved before it starts) in a fresh folder of the temporary
// directory, then reports a save that failed or did not end and removes the folder.
template <typename Body> void withFullStore(benchmark::State& state, const char* folderName, Body body) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / folderName;
    removeFolder(folder);
    Files::createFolders(folder);
    {
        MappingStore store(folder, MappingStore::defaultFileName, {});
        store.applySnapshot(fullProfile(store.makeSnapshot()));
        if (!settled(store)) state.SkipWithError("the full profile's first save did not end");
        body(store);
        if (!settled(store)) state.SkipWithError("a save did not end");
        if (store.recoveryMessage()) state.SkipWithError(store.recoveryMessage()->c_str());
    }
    removeFolder(folder);
}

void SaveFullProfile(benchmark::State& state) {
    withFullStore(state, "orvik-store-benchmark", [&](MappingStore& store) {
        // save() only starts the save's job: the figure is the whole save, started and settled.
        for (auto _ : state)
            if (store.save(); !settled(store)) state.SkipWithError("a save did not end");
    });
}
BENCHMARK(SaveFullProfile)->Unit(benchmark::kMillisecond);

// The bytes of a save, without the disk.
void CompactDocumentFullProfile(benchmark::State& state) {
    MappingProfileSnapshot empty;
    empty.oscTrackIdentityByIndex.emplace();
    const MappingProfileSnapshot profile = fullProfile(empty);
    for (auto _ : state)
        benchmark::DoNotOptimize(profile.compactDocument());
}
BENCHMARK(CompactDocumentFullProfile)->Unit(benchmark::kMillisecond);

// The same bytes written by the project's JSON writer from the profile's tree, for the comparison that
// keeps the profile's own writer.
void CompactDocumentFullProfileFromTree(benchmark::State& state) {
    MappingProfileSnapshot empty;
    empty.oscTrackIdentityByIndex.emplace();
    const MappingProfileSnapshot profile = fullProfile(empty);
    for (auto _ : state)
        benchmark::DoNotOptimize(JsonWriter::compact(profile.toJson()));
}
BENCHMARK(CompactDocumentFullProfileFromTree)->Unit(benchmark::kMillisecond);

// Reading a full profile's bytes back, as opening a project and checking a backup do.
void DecodeFullProfile(benchmark::State& state) {
    MappingProfileSnapshot empty;
    empty.oscTrackIdentityByIndex.emplace();
    const std::string bytes = fullProfile(empty).compactDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(MappingProfileSnapshot::decode(bytes));
}
BENCHMARK(DecodeFullProfile)->Unit(benchmark::kMillisecond);

// A track inserted above a full profile and removed again: every row moves one place, the move is checked
// as the workspace checks it and saved, the save to its end (or, with the argument 0, saved only inside a
// batch that never ends, so that the figure is the work in memory).
void CheckedTransactionFullProfile(benchmark::State& state) {
    withFullStore(state, "orvik-store-transaction-benchmark", [&](MappingStore& store) {
        const std::set<int64_t> deleting{1024}, none;
        MappingStore::RowRemap down, up;
        for (int64_t row = 1; row < 1024; ++row) {
            down.emplace(row, row + 1);
            up.emplace(row + 1, row);
        }
        std::optional<MappingStore::SaveBatch> batch;
        if (state.range(0) == 0) batch.emplace(store);
        bool inserted = false;
        for (auto _ : state) {
            const MappingStore::RowRemap& remap = inserted ? up : down;
            const std::set<int64_t>& gone = inserted ? none : deleting;
            std::shared_ptr<const MappingProfileSnapshot> unmoved;
            bool accepted = store.applyIndexTransaction(
                remap, gone,
                [&](const MappingProfileSnapshot& before, const MappingProfileSnapshot& after) {
                    return StructuralMappingTransactionVerifier::producesExpectedState(before, after, remap,
                                                                                       gone);
                },
                &unmoved);
            if (!accepted) state.SkipWithError("the transaction was refused");
            // save() only starts the save's job: the figure includes the save, started and settled.
            if (!batch && !settled(store)) state.SkipWithError("a save did not end");
            inserted = !inserted;
        }
    });
}
BENCHMARK(CheckedTransactionFullProfile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
