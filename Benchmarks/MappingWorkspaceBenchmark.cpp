// The mapping workspace on a full track list of 1,024 rows: opening a project and learning every track
// with its save, following a structural edit, and building the front end's mapping state. The saves are
// jobs that the workspace does not wait for: an operation measured with its save lasts until the save has
// settled, and each run starts with none left running.
#include "IndexMap.hpp"
#include "MappingWorkspace.hpp"
#include "MappingWorkspaceFixture.hpp"
#include "RemovedFolder.hpp"
#include "SaveSettling.hpp"
#include "Uuid.hpp"
#include "Json/JsonWriter.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace WorkspaceFixture;
namespace fs = std::filesystem;

namespace {

MappingWorkspace::Capture tracks(int64_t count, int64_t firstRow = 1, const std::string& prefix = "Track") {
    MappingWorkspace::Capture capture;
    for (int64_t i = 0; i < count; ++i)
        capture[firstRow + i] = prefix + " " + std::to_string(i + 1);
    return capture;
}

fs::path benchFolder(const char* name) {
    fs::path folder = fs::path(ORVIK_BENCH_WORK_DIR) / name;
    removeFolder(folder);
    return folder;
}

void OpenLearnAndSave(benchmark::State& state) {
    MappingWorkspace::Capture capture = tracks(1024);
    for (auto _ : state) {
        // Every run starts from an empty mapping folder, as a first start does.
        state.PauseTiming();
        fs::path folder = benchFolder("open");
        state.ResumeTiming();
        MappingWorkspace workspace(folder);
        workspace.view(named("Open"), capture);
        workspace.addTracks(std::nullopt);
        workspace.save();
        // Measured with its saves settled.
        if (!settled(workspace)) state.SkipWithError("the saves did not settle");
        benchmark::DoNotOptimize(workspace.revision());
    }
}
BENCHMARK(OpenLearnAndSave)->Unit(benchmark::kMillisecond);

void ApplyRepair(benchmark::State& state) {
    fs::path folder = benchFolder("repair");
    MappingWorkspace workspace(folder);
    std::string project = named("Repair");
    MappingWorkspace::Capture before = tracks(1023, 2);
    before[1] = "Header";
    MappingWorkspace::Capture after = before;
    after.erase(1);
    IndexMap<std::string> shifted;
    for (const auto& [row, name] : after)
        shifted[row - 1] = name;
    workspace.view(project, shifted);
    workspace.addTracks(std::nullopt);
    if (!settled(workspace)) state.SkipWithError("the saves did not settle");
    // Alternately an insertion above every mapped row and its exact undo: each moves all 1,023 rows.
    bool inserted = false;
    for (auto _ : state) {
        inserted = !inserted;
        workspace.view(project, inserted ? before : shifted);
        benchmark::DoNotOptimize(workspace.revision());
        // Measured without its save, the follow in memory only. The save runs on a thread of the file
        // layer's; the next capture is followed once it has ended, as the host's loop takes that end before
        // its next turn.
        state.PauseTiming();
        if (!settled(workspace)) state.SkipWithError("the saves did not settle");
        state.ResumeTiming();
    }
    if (workspace.active()->name(inserted ? 2 : 1) != "Track 1")
        state.SkipWithError("the edit was not followed");
}
BENCHMARK(ApplyRepair)->Unit(benchmark::kMillisecond);

// A full project's mapping state: 1,024 rows, each linked to one of 64 banks.
void fillState(MappingWorkspace& workspace) {
    std::string project = named("State");
    workspace.view(project, tracks(1024));
    workspace.addTracks(std::nullopt);
    std::vector<Bank> banks;
    for (int i = 0; i < 64; ++i)
        banks.push_back({"bank-" + std::to_string(i), "Bank " + std::to_string(i)});
    workspace.receiveLibrary(library(banks));
    for (int i = 0; i < 64; ++i) {
        std::vector<int64_t> rows;
        for (int64_t row = 1 + i * 16; row <= (i + 1) * 16; ++row)
            rows.push_back(row);
        workspace.assign("bank-" + std::to_string(i), rows);
    }
    settled(workspace); // no save runs while the state is measured
}

void MappingState(benchmark::State& state) {
    MappingWorkspace workspace(benchFolder("state"));
    fillState(workspace);
    for (auto _ : state)
        benchmark::DoNotOptimize(workspace.state());
}
BENCHMARK(MappingState)->Unit(benchmark::kMillisecond);

// The text that the bridge publishes: built as a tree and written, or written straight.
void MappingStateWrittenFromTree(benchmark::State& state) {
    MappingWorkspace workspace(benchFolder("state-tree"));
    fillState(workspace);
    for (auto _ : state)
        benchmark::DoNotOptimize(JsonWriter::compact(workspace.state()));
}
BENCHMARK(MappingStateWrittenFromTree)->Unit(benchmark::kMillisecond);

void MappingStateText(benchmark::State& state) {
    MappingWorkspace workspace(benchFolder("state-text"));
    fillState(workspace);
    for (auto _ : state)
        benchmark::DoNotOptimize(workspace.stateText());
}
BENCHMARK(MappingStateText)->Unit(benchmark::kMillisecond);

// Auto Assign linking every row of a fresh 1,024-track profile to the tablet bank of its name. As in the
// host, every link is answered at once with the tablet's mapping result for its bank (the Cubase bridge's
// bank-assignment callback: the link's bytes read back, the bank's first row looked up).
// With an argument, that many rows at the end of the project are linked beforehand (by hand, to one bank),
// and the pass links the rows above them: each link made then goes before all of those.
void AutoAssign(benchmark::State& state) {
    MappingWorkspace::Capture capture = tracks(1024);
    std::vector<Bank> banks;
    for (const auto& [row, name] : capture)
        banks.push_back({"bank-" + std::to_string(row), name});
    RemoteWorkspaceSnapshot snapshot = library(banks);
    std::string project = named("Assign");
    const auto linkedBefore = int64_t(state.range(0));
    std::vector<int64_t> lastRows;
    for (int64_t row = 1024 - linkedBefore + 1; row <= 1024; ++row)
        lastRows.push_back(row);
    for (auto _ : state) {
        state.PauseTiming();
        auto workspace = std::make_unique<MappingWorkspace>(benchFolder("assign"));
        workspace->view(project, capture);
        workspace->addTracks(std::nullopt);
        workspace->receiveLibrary(snapshot);
        if (!lastRows.empty()) workspace->assign("bank-1", lastRows);
        if (!settled(*workspace)) state.SkipWithError("the saves did not settle");
        MappingWorkspace& answering = *workspace;
        workspace->onBankAssignment = [&answering](const std::string& bytes) {
            nlohmann::json link = nlohmann::json::parse(bytes, nullptr, false);
            if (link.is_object() && link.contains("bankUUID") && link["bankUUID"].is_string())
                benchmark::DoNotOptimize(answering.mappingResult(link["bankUUID"].get<std::string>()));
        };
        state.ResumeTiming();
        nlohmann::json result = nlohmann::json::parse(workspace->autoAssign());
        // Measured with its save settled.
        const bool saved = settled(*workspace);
        state.PauseTiming();
        if (!saved) state.SkipWithError("the saves did not settle");
        if (result["linked"] != 1024 - linkedBefore) state.SkipWithError("not every row was linked");
        workspace.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(AutoAssign)->Arg(0)->Arg(512)->Unit(benchmark::kMillisecond);

// One bank assigned at once to every track of a 1,024-track project, all but the first not yet added (with
// an argument, that many rows at the end added too: each row added then goes before all of those).
void AssignToEveryTrack(benchmark::State& state) {
    MappingWorkspace::Capture capture = tracks(1024);
    std::vector<int64_t> rows;
    for (const auto& [row, name] : capture)
        rows.push_back(row);
    std::vector<int64_t> added{1};
    for (int64_t row = 1024 - state.range(0) + 1; row <= 1024; ++row)
        added.push_back(row);
    RemoteWorkspaceSnapshot snapshot = library({{"bank-1", "Strings"}});
    std::string project = named("Assign to every track");
    for (auto _ : state) {
        state.PauseTiming();
        auto workspace = std::make_unique<MappingWorkspace>(benchFolder("assign-every"));
        workspace->view(project, capture);
        workspace->receiveLibrary(snapshot);
        workspace->addTracks(added);
        if (!settled(*workspace)) state.SkipWithError("the saves did not settle");
        state.ResumeTiming();
        workspace->assign("bank-1", rows);
        // Measured with its save settled.
        const bool saved = settled(*workspace);
        state.PauseTiming();
        if (!saved) state.SkipWithError("the saves did not settle");
        if (workspace->active()->oscBankOrvikMappingsByTrackIndex().size() != 1024)
            state.SkipWithError("not every row was linked");
        workspace.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(AssignToEveryTrack)->Arg(0)->Arg(512)->Unit(benchmark::kMillisecond);

// A project and a tablet library for Auto Assign, and a fresh workspace with every track added and the
// library received.
struct AssignCase {
    MappingWorkspace::Capture capture;
    RemoteWorkspaceSnapshot library;
    std::string project;

    std::unique_ptr<MappingWorkspace> workspace(const char* folder) const {
        auto made = std::make_unique<MappingWorkspace>(benchFolder(folder));
        made->view(project, capture);
        made->addTracks(std::nullopt);
        made->receiveLibrary(library);
        settled(*made); // no save runs when the pass starts
        return made;
    }
};

// An orchestral template without exact names: 1,024 tracks named "<instrument> <n> Legato" over the
// sixteen principal instrument words, and a bank "<instrument> <n>" for each (its identifier a UUID, as the
// tablet's are). Every row gets a candidate from each bank of its instrument (64), none of them safe, so
// Auto Assign links nothing and leaves 65,536 candidates to confirm.
AssignCase orchestralTemplate() {
    static const char* const instruments[] = {
        "Woodwinds", "Flute", "Piccolo",   "Oboe",   "Clarinet", "Bassoon", "Horn",    "Trumpet",
        "Trombone",  "Tuba",  "Euphonium", "Violin", "Viola",    "Cello",   "Strings", "Percussion"};
    AssignCase made;
    made.project = named("Template");
    std::vector<Bank> banks;
    for (int64_t row = 1; row <= 1024; ++row) {
        std::string name = std::string(instruments[row % 16]) + " " + std::to_string(row);
        made.capture[row] = name + " Legato";
        banks.push_back({Uuid::random().upperText(), name});
    }
    made.library = library(banks);
    return made;
}

// Names that repeat on both sides: 1,024 tracks and 1,024 banks that share eight names ("Audio 0" to
// "Audio 7"), so every row has 128 exact targets that nothing settles and becomes a pending match of all
// of them: 131,072 candidates.
AssignCase repeatedNames() {
    AssignCase made;
    made.project = named("Repeated names");
    std::vector<Bank> banks;
    for (int64_t row = 1; row <= 1024; ++row) {
        made.capture[row] = "Audio " + std::to_string(row % 8);
        banks.push_back({"bank-" + std::to_string(row), "Audio " + std::to_string(row % 8)});
    }
    made.library = library(banks);
    return made;
}

// Auto Assign that leaves every row to confirm; "state_text_ms" is the mapping state that the command's
// republication writes next, estimates included; "confirmed_state_ms" is the state after the first
// estimate is confirmed, with the 1,023 others.
void AutoAssignToConfirm(benchmark::State& state, AssignCase (*make)()) {
    const AssignCase assignCase = make();
    double stateSeconds = 0;
    double confirmedSeconds = 0;
    auto timed = [](const std::function<void()>& step) {
        auto start = std::chrono::steady_clock::now();
        step();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::string text;
    auto writeState = [&](const MappingWorkspace& workspace) {
        text = workspace.stateText();
        benchmark::DoNotOptimize(text.data());
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<MappingWorkspace> workspace = assignCase.workspace("assign-to-confirm");
        state.ResumeTiming();
        std::string result = workspace->autoAssign();
        // Measured with its save settled (a pass that links nothing has none).
        const bool saved = settled(*workspace);
        state.PauseTiming();
        if (!saved) state.SkipWithError("the saves did not settle");
        if (result.empty() || workspace->estimates().size() != 1024)
            state.SkipWithError("not every row was left to confirm");
        stateSeconds += timed([&] { writeState(*workspace); });
        const EstimatedAutoAssignMatch& first = workspace->estimates().front();
        workspace->acceptEstimate(first.trackIndex(), first.candidates().front().target().bankUUID);
        if (!settled(*workspace)) state.SkipWithError("the saves did not settle");
        confirmedSeconds += timed([&] { writeState(*workspace); });
        workspace.reset();
        state.ResumeTiming();
    }
    const double iterations = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["state_text_ms"] = stateSeconds * 1000 / iterations;
    state.counters["confirmed_state_ms"] = confirmedSeconds * 1000 / iterations;
}
BENCHMARK_CAPTURE(AutoAssignToConfirm, orchestral template, orchestralTemplate)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AutoAssignToConfirm, repeated names, repeatedNames)->Unit(benchmark::kMillisecond);

// Sections stacked under their header tracks: 64 sections of a header "Ensemble <k>" and fifteen
// instrument tracks, and a bank group "Ensemble <k>" holding a bank of each instrument's name. Every
// instrument name has 64 exact targets, which the header above each row settles: Auto Assign links all
// 1,024 rows (the headers to their groups).
AssignCase stackedSections() {
    static const char* const instruments[] = {"Flute",   "Oboe",  "Clarinet", "Bassoon", "Horn",
                                              "Trumpet", "Tuba",  "Timpani",  "Harp",    "Piano",
                                              "Violin",  "Viola", "Cello",    "Bass",    "Choir"};
    AssignCase made;
    made.project = named("Stacked sections");
    std::vector<Bank> banks;
    int64_t row = 0;
    for (int section = 1; section <= 64; ++section) {
        const std::string group = "Ensemble " + std::to_string(section);
        made.capture[++row] = group;
        for (const char* instrument : instruments) {
            made.capture[++row] = instrument;
            banks.push_back(
                {Uuid::random().upperText(), instrument, "group-" + std::to_string(section), group});
        }
    }
    made.library = library(banks);
    return made;
}

void AutoAssignStackedSections(benchmark::State& state) {
    const AssignCase assignCase = stackedSections();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<MappingWorkspace> workspace = assignCase.workspace("assign-stacked");
        state.ResumeTiming();
        nlohmann::json result = nlohmann::json::parse(workspace->autoAssign());
        // Measured with its save settled.
        const bool saved = settled(*workspace);
        state.PauseTiming();
        if (!saved) state.SkipWithError("the saves did not settle");
        if (result["linked"] != 1024) state.SkipWithError("not every row was linked");
        workspace.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(AutoAssignStackedSections)->Unit(benchmark::kMillisecond);

// The front end's "accept all" after Auto Assign over the orchestral template: the first candidate of each
// of the 1,024 estimates, in one batch.
void AcceptEveryEstimate(benchmark::State& state) {
    const AssignCase assignCase = orchestralTemplate();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<MappingWorkspace> workspace = assignCase.workspace("accept-estimates");
        workspace->autoAssign();
        std::vector<MappingWorkspace::EstimateChoice> choices;
        for (const EstimatedAutoAssignMatch& estimate : workspace->estimates())
            choices.push_back({estimate.trackIndex(), estimate.candidates().front().target().bankUUID});
        state.ResumeTiming();
        workspace->acceptEstimates(choices);
        // Measured with its save settled.
        const bool saved = settled(*workspace);
        state.PauseTiming();
        if (!saved) state.SkipWithError("the saves did not settle");
        if (choices.size() != 1024 || workspace->active()->oscBankOrvikMappingsByTrackIndex().size() != 1024)
            state.SkipWithError("not every estimate was accepted");
        workspace.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(AcceptEveryEstimate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
