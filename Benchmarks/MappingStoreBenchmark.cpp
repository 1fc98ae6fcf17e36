// Saving a full profile: 1,024 tracks with every table filled and a bank link on each row. A save
// writes the backup and the profile, each flushed and replaced atomically, so the figures include the
// disk's share.
#include "MappingStore.hpp"
#include "Files.hpp"
#include "Uuid.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

MappingProfileSnapshot fullProfile(MappingProfileSnapshot snapshot) {
    snapshot.oscBankOrvikMappingsByTrackIndex.emplace();
    for (int64_t row = 1; row <= 1024; ++row) {
        std::string name = "Track name number " + std::to_string(row);
        snapshot.trackIndexToPC[row] = row % 128;
        snapshot.trackIndexToName[row] = name;
        snapshot.trackIndexToChannel[row] = 1 + row % 16;
        snapshot.trackIndexToEventType.insert_or_assign(
            row, row % 2 ? MappingEventType::note : MappingEventType::programChange);
        snapshot.trackIndexToNote[row] = row % 128;
        snapshot.oscTrackIdentityByIndex->insert_or_assign(row, "identity-" + std::to_string(row));
        OSCBankOrvikMapping link;
        link.trackIndex = row;
        link.trackName = name;
        link.trackIdentity = "identity-" + std::to_string(row);
        link.bankUUID = Uuid::random().upperText();
        link.bankName = "Bank " + std::to_string(row);
        link.groupUUID = Uuid::random().upperText();
        link.groupName = "Group";
        link.sectionName = "Section";
        link.workspaceUUID = Uuid::random().upperText();
        link.workspaceName = "Main Orchestra";
        snapshot.oscBankOrvikMappingsByTrackIndex->insert_or_assign(row, link);
    }
    return snapshot;
}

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
