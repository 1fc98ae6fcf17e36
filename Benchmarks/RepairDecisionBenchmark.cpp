// One repair decision (StructuralMappingRepairEngine::evaluate) on a settled capture, for the worst case of
// each candidate generator on a full project of 1,024 tracks and for the block-move search on repeated
// names: the time of the decision alone, from a ready engine whose baseline is the list before the edit.
// "evaluate/slowest generated case" searches generated lists (repeated and periodic names, edits, hidden
// rows, stale stored names, mapped subsets) and reports the slowest decision it met as a counter.
#include "StructuralMappingRepairEngine.hpp"
#include "StructuralMappingTransactionJournal.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Each decision is timed with the memory it must take fresh from the system: the allocator's free memory
// is given back first, as a host's allocator may do between two edits and as Windows' heap does with every
// large block. Memory that the engine keeps on purpose stays.
void returnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;

constexpr int64_t fullList = Engine::maxRow;

Snapshot listOf(const std::vector<std::string>& names) {
    Snapshot snapshot;
    for (size_t i = 0; i < names.size(); ++i)
        snapshot[int64_t(i) + 1] = names[i];
    return snapshot;
}

std::vector<std::string> uniqueNames(int64_t count) {
    std::vector<std::string> names;
    for (int64_t i = 1; i <= count; ++i)
        names.push_back("Track " + std::to_string(i));
    return names;
}

std::vector<std::string> periodicNames(int64_t count, int64_t period) {
    static const char* const kit[] = {"Kick", "Snare", "Hat", "Bass", "Pad", "Lead", "Vox", "FX"};
    std::vector<std::string> names;
    for (int64_t i = 0; i < count; ++i)
        names.push_back(kit[i % period]);
    return names;
}

void moveBlock(std::vector<std::string>& names, int64_t from, int64_t length, int64_t to) {
    std::vector<std::string> block(names.begin() + from, names.begin() + from + length);
    names.erase(names.begin() + from, names.begin() + from + length);
    names.insert(names.begin() + to, block.begin(), block.end());
}

struct Scenario {
    std::string name;
    Snapshot before;
    Snapshot after;
    // Every row of the list before the edit when absent.
    std::optional<std::set<int64_t>> mapped = std::nullopt;
    // The list before the edit when absent.
    std::optional<Snapshot> storedNames = std::nullopt;
    // The profile keeps names for its mapped rows alone, as the host's does.
    bool storedNamesOfMappedRowsOnly = false;
};

Engine::Evidence evidenceOf(const Scenario& scenario) {
    std::set<int64_t> mapped;
    for (const auto& entry : scenario.before)
        mapped.insert(entry.first);
    Snapshot stored = scenario.storedNames.value_or(scenario.before);
    if (scenario.storedNamesOfMappedRowsOnly)
        erase_if(stored, [&](const auto& entry) { return !scenario.mapped->contains(entry.first); });
    return Engine::Evidence{scenario.after, scenario.mapped.value_or(mapped), std::move(stored), std::nullopt,
                            "settled Cubase capture"};
}

Engine readyEngine(const Scenario& scenario) {
    Engine ready;
    ready.acceptBaseline(scenario.before, evidenceOf(scenario).mappedIndices, "first verified capture");
    return ready;
}

// Repeated names stall the block-move search: almost every hypothesis passes its quick test.
std::vector<Scenario> repeatedNameScenarios() {
    std::vector<Scenario> all;
    const std::vector<std::string> audio(80, "Audio");
    Snapshot hidden = listOf(audio);
    hidden.erase(40);
    Snapshot stale = listOf(audio);
    stale[20] = "Vox";
    all.push_back({"80 Audio, one hidden, one stale stored name", listOf(audio), hidden, std::nullopt, stale});

    std::vector<std::string> withVox(79, "Audio");
    withVox.insert(withVox.begin() + 30, "Vox");
    std::vector<std::string> renamed = withVox;
    renamed[30] = "Lead Vox";
    all.push_back({"79 Audio, Vox renamed", listOf(withVox), listOf(renamed)});

    Snapshot voxHidden = listOf(withVox);
    voxHidden.erase(31);
    Snapshot staleVox = listOf(withVox);
    staleVox[10] = "Bass";
    all.push_back({"79 Audio, Vox hidden, one stale stored name", listOf(withVox), voxHidden, std::nullopt,
                   staleVox});

    // A full project of "Audio" tracks with a "Vox" now and then: nothing moved, one row hidden and one
    // stale stored name, so no hypothesis reaches the best score a hypothesis could have.
    std::mt19937 random(1024);
    std::vector<std::string> audioVox(size_t(fullList), "Audio");
    for (std::string& name : audioVox)
        if (random() % 8 == 0) name = "Vox";
    // The hidden row and the stale ones carry the same name, so the stale name could be explained away.
    audioVox[599] = audioVox[299] = audioVox[899] = "Audio";
    // Row 600 hidden from the capture and the given row's stored name stale.
    const auto hiddenAndStale = [&](std::string title, const std::vector<std::string>& names, int64_t staleRow) {
        Snapshot hidden = listOf(names);
        hidden.erase(600);
        Snapshot stale = listOf(names);
        stale[staleRow] = "Stale";
        all.push_back({std::move(title), listOf(names), hidden, std::nullopt, stale});
    };
    hiddenAndStale("1,024 Audio/Vox, one hidden, one stale stored name", audioVox, 300);
    hiddenAndStale("1,024 Audio/Vox, one hidden, one stale stored name below it", audioVox, 900);
    hiddenAndStale("1,024 Audio, one hidden, one stale stored name", std::vector<std::string>(size_t(fullList), "Audio"),
                   300);

    for (int64_t period = 1; period <= 4; ++period) {
        const std::vector<std::string> periodic = periodicNames(fullList, period);
        std::vector<std::string> edited = periodic;
        moveBlock(edited, 200, 7, 600);
        edited[700] = "Renamed";
        Snapshot after = listOf(edited);
        after.erase(300);
        all.push_back({"1,024 periodic names (period " + std::to_string(period) +
                           "), block moved, one renamed, one hidden",
                       listOf(periodic), after});
    }
    return all;
}

// A generated list for the search of slow decisions: names from a small alphabet (repeated or periodic),
// a block move, a swap, a rename, an insertion or a deletion, rows hidden from the capture, stale stored
// names and a subset of mapped rows.
Scenario generated(std::mt19937& random) {
    static const int64_t sizes[] = {12, 40, 80, 81, 200, 500, fullList};
    const int64_t n = sizes[random() % std::size(sizes)];
    const int64_t period = 1 + int64_t(random() % 5);
    std::vector<std::string> names = periodicNames(n, std::min<int64_t>(period, 4));
    if (period == 5)
        for (std::string& name : names)
            name = random() % 8 == 0 ? "Vox" : "Audio";
    std::vector<std::string> edited = names;
    const auto at = [&](int64_t below) { return int64_t(random() % uint64_t(std::max<int64_t>(1, below))); };
    std::string edit;
    switch (random() % 6) {
    case 0:
    case 1: {
        const int64_t length = 1 + at(std::min<int64_t>(n - 1, 1 + at(n / 2)));
        const int64_t from = at(n - length);
        const int64_t to = at(n - length - 1);
        moveBlock(edited, from, length, to);
        edit = "block " + std::to_string(from + 1) + "+" + std::to_string(length) + " to " + std::to_string(to + 1);
        break;
    }
    case 2: {
        const int64_t a = at(n - 1);
        const int64_t b = at(n - 1);
        std::swap(edited[size_t(a)], edited[size_t(b)]);
        edit = "swap " + std::to_string(a + 1) + " " + std::to_string(b + 1);
        break;
    }
    case 3: {
        const int64_t row = at(n - 1);
        edited[size_t(row)] = "Renamed";
        edit = "rename " + std::to_string(row + 1);
        break;
    }
    case 4: {
        const int64_t row = at(n);
        edited.insert(edited.begin() + row, "Audio");
        edit = "insert " + std::to_string(row + 1);
        break;
    }
    default: {
        const int64_t row = at(n - 1);
        edited.erase(edited.begin() + row);
        edit = "delete " + std::to_string(row + 1);
        break;
    }
    }
    Snapshot after = listOf(edited);
    std::string hiddenRows;
    for (int64_t hidden = at(3); hidden > 0; --hidden) {
        const int64_t row = 1 + at(int64_t(edited.size()) - 1);
        after.erase(row);
        hiddenRows += " " + std::to_string(row);
    }
    Scenario scenario{std::to_string(n) + " rows, " + (period == 5 ? "Audio/Vox" : "period " + std::to_string(period)) +
                          ", " + edit + ", hidden" + (hiddenRows.empty() ? " none" : hiddenRows),
                      listOf(names), after};
    if (random() % 2) {
        Snapshot stored = scenario.before;
        const int64_t row = 1 + at(n);
        stored[row] = "Stale";
        scenario.storedNames = stored;
        scenario.name += ", stale " + std::to_string(row);
    }
    if (random() % 2) {
        std::set<int64_t> mapped;
        for (int64_t row = 1; row <= n; ++row)
            if (random() % 3 != 0) mapped.insert(row);
        scenario.mapped = mapped;
        scenario.name += ", two thirds mapped";
    }
    return scenario;
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> all;
    const std::vector<std::string> unique = uniqueNames(fullList);

    std::vector<std::string> renamed = unique;
    renamed.front() = "Renamed first";
    renamed.back() = "Renamed last";
    all.push_back({"two renames far apart", listOf(unique), listOf(renamed)});

    std::vector<std::string> blockMoved = unique;
    moveBlock(blockMoved, 100, 500, 400);
    all.push_back({"block of 500 moved down 300", listOf(unique), listOf(blockMoved)});

    std::vector<std::string> rotated = unique;
    moveBlock(rotated, 0, 1, fullList - 1);
    all.push_back({"rotation: first track to the end", listOf(unique), listOf(rotated)});

    std::vector<std::string> swapped = unique;
    std::swap(swapped[10], swapped[1000]);
    all.push_back({"swap of rows 11 and 1001", listOf(unique), listOf(swapped)});

    std::vector<std::string> deleted = unique;
    deleted.erase(deleted.begin() + 200, deleted.begin() + 700);
    all.push_back({"deletion of 500 rows", listOf(unique), listOf(deleted)});

    std::vector<std::string> inserted = uniqueNames(fullList - 1);
    inserted.insert(inserted.begin() + 500, "New track");
    all.push_back({"insertion of 1 row", listOf(uniqueNames(fullList - 1)), listOf(inserted)});

    const std::vector<std::string> same(fullList - 1, "Audio");
    std::vector<std::string> oneMore = same;
    oneMore.push_back("Audio");
    all.push_back({"repeated names, insertion", listOf(same), listOf(oneMore)});
    all.push_back({"repeated names, deletion", listOf(oneMore), listOf(same)});

    const std::vector<std::string> periodic = periodicNames(fullList - 4, 4);
    std::vector<std::string> periodicInserted = periodic;
    periodicInserted.insert(periodicInserted.begin() + 300, periodic.begin(), periodic.begin() + 4);
    all.push_back({"periodic names, insertion of one period", listOf(periodic), listOf(periodicInserted)});
    all.push_back({"periodic names, deletion of one period", listOf(periodicInserted), listOf(periodic)});

    // 79 named rows among 1,024 (the rest unnamed) with four names repeating, and a named last row: the
    // block-move search at its limit of 80 movement units. Rows 13 to 48 move down 300 rows.
    const std::vector<std::string> kit = periodicNames(79, 4);
    Snapshot sparse;
    Snapshot sparseMoved;
    for (int64_t i = 0; i < 79; ++i) {
        const int64_t row = 1 + i * 12;
        sparse[row] = kit[size_t(i)];
        sparseMoved[row >= 13 && row < 49    ? row + 300
                    : row >= 49 && row < 349 ? row - 36
                                             : row] = kit[size_t(i)];
    }
    sparse[fullList] = "Master";
    sparseMoved[fullList] = "Master";
    all.push_back({"block move among 80 units, periodic names", sparse, sparseMoved});
    Snapshot sparseHidden = sparseMoved;
    sparseHidden.erase(std::next(sparseHidden.begin(), 40));
    all.push_back({"block move among 80 units, one row hidden", sparse, sparseHidden});

    // The Cubase edits of the host's load run on a bound project of 1,023 linked tracks: a track inserted
    // at row 10, moved to row 500, renamed there and deleted; the new track holds no mapping.
    const std::vector<std::string> project = uniqueNames(fullList - 1);
    std::set<int64_t> linked;
    for (int64_t row = 1; row <= fullList - 1; ++row)
        linked.insert(row);
    std::set<int64_t> linkedAroundNew;
    for (int64_t row = 1; row <= fullList; ++row)
        if (row != 10) linkedAroundNew.insert(row);
    std::vector<std::string> withNew = project;
    withNew.insert(withNew.begin() + 9, "Inserted 0");
    all.push_back({"load run: track inserted at row 10", listOf(project), listOf(withNew), linked, std::nullopt, true});
    std::vector<std::string> newMoved = withNew;
    moveBlock(newMoved, 9, 1, 499);
    std::set<int64_t> linkedAroundMoved;
    for (int64_t row = 1; row <= fullList; ++row)
        if (row != 500) linkedAroundMoved.insert(row);
    all.push_back({"load run: new track moved from row 10 to 500", listOf(withNew), listOf(newMoved),
                   linkedAroundNew, std::nullopt, true});
    std::vector<std::string> newRenamed = newMoved;
    newRenamed[499] = "Renamed 2";
    all.push_back({"load run: new track renamed", listOf(newMoved), listOf(newRenamed), linkedAroundMoved, std::nullopt, true});
    all.push_back({"load run: new track deleted", listOf(newRenamed), listOf(project), linkedAroundMoved, std::nullopt, true});
    return all;
}

// The median of five times (ms) that `timed` gives for a copy of the ready engine each, taken with the
// allocator's free memory given back, so that the machine's noise does not pick the slowest.
template <typename Timed> double medianOfFive(const Engine& ready, const Timed& timed) {
    constexpr int repeats = 5;
    std::array<double, repeats> took{};
    for (double& one : took) {
        Engine engine = ready;
        returnFreeMemory();
        one = timed(engine);
    }
    std::nth_element(took.begin(), took.begin() + repeats / 2, took.end());
    return took[repeats / 2];
}

double millisecondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

void decide(benchmark::State& state, const Scenario& scenario) {
    const Engine ready = readyEngine(scenario);
    const Engine::Evidence evidence = evidenceOf(scenario);
    std::string outcome;
    for (auto _ : state) {
        state.PauseTiming();
        Engine engine = ready;
        returnFreeMemory();
        state.ResumeTiming();
        const Engine::Decision decision = engine.evaluate(evidence);
        benchmark::DoNotOptimize(decision);
        if (outcome.empty())
            outcome = decision.repair() ? decision.repair()->summary : decision.text().substr(0, 60);
    }
    state.SetLabel(outcome.substr(0, 70));
}

// The first decision of a state made afresh (after an exact undo, a reset of the history), whose scratch
// takes over the room of the state it replaces (range 1) or starts without it (range 0).
void decideAfresh(benchmark::State& state, const Scenario& scenario) {
    const Engine ready = readyEngine(scenario);
    const Engine::Evidence evidence = evidenceOf(scenario);
    Engine::Scratch kept;
    for (auto _ : state) {
        state.PauseTiming();
        Engine engine = ready;
        engine.state.scratch = state.range(0) == 1 ? kept.takeRoom() : Engine::Scratch();
        returnFreeMemory();
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.evaluate(evidence));
        state.PauseTiming();
        kept = engine.state.scratch;
        state.ResumeTiming();
    }
}

// Each iteration decides every generated case five times; a case's time is its median decision, so that
// the machine's noise does not pick the slowest. The counters are the slowest case's time (ms), the
// number of cases over 10 ms and the number of cases.
void slowestGenerated(benchmark::State& state) {
    constexpr int cases = 300;
    std::mt19937 random(20261214);
    std::vector<Scenario> all;
    for (int i = 0; i < cases; ++i)
        all.push_back(generated(random));
    double slowest = 0;
    int overBudget = 0;
    std::string slowestCase;
    for (auto _ : state) {
        for (const Scenario& scenario : all) {
            const Engine ready = readyEngine(scenario);
            const Engine::Evidence evidence = evidenceOf(scenario);
            const double median = medianOfFive(ready, [&](Engine& engine) {
                const auto started = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(engine.evaluate(evidence));
                return millisecondsSince(started);
            });
            overBudget += median > 10 ? 1 : 0;
            if (median > slowest) {
                slowest = median;
                slowestCase = scenario.name;
            }
        }
    }
    state.SetLabel(slowestCase);
    state.counters["slowest_ms"] = slowest;
    state.counters["cases"] = cases;
    state.counters["over_10ms"] = overBudget;
}

// Whether a settled capture is a recorded list come back (the DAW's undo or redo), checked in both
// directions on a full project before anything is decided: for a new edit (range 0), which differs at
// its first row, and for the DAW's undo of the recorded insertion (range 1).
void recordedListCheck(benchmark::State& state) {
    using Journal = StructuralMappingTransactionJournal;
    std::vector<std::string> names;
    for (int64_t row = 1; row < fullList; ++row)
        names.push_back("Track " + std::to_string(row));
    const Snapshot before = listOf(names);
    names.insert(names.begin(), "Inserted");
    Journal journal;
    journal.record({Engine::AppliedRepair::Kind::insertionOffset, before, listOf(names), before,
                    listOf(names), std::make_shared<const MappingProfileSnapshot>(),
                    std::make_shared<const MappingProfileSnapshot>()});
    names.front() = "Inserted again";
    const Snapshot capture = state.range(0) == 0 ? listOf(names) : before;
    const MappingProfileSnapshot profile;
    for (auto _ : state)
        for (Journal::Direction direction : {Journal::Direction::undo, Journal::Direction::redo})
            benchmark::DoNotOptimize(journal.candidate(direction, capture, profile));
}
BENCHMARK(recordedListCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    static std::vector<Scenario> all = scenarios();
    for (Scenario& scenario : repeatedNameScenarios())
        all.push_back(std::move(scenario));
    for (const Scenario& scenario : all)
        benchmark::RegisterBenchmark(("evaluate/" + scenario.name).c_str(), decide, std::cref(scenario))
            ->Unit(benchmark::kMillisecond);
    for (const Scenario& scenario : all)
        if (scenario.name == "1,024 Audio/Vox, one hidden, one stale stored name")
            benchmark::RegisterBenchmark(("evaluate afresh/" + scenario.name).c_str(), decideAfresh,
                                         std::cref(scenario))
                ->Arg(0)
                ->Arg(1)
                ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("evaluate/slowest generated case", slowestGenerated)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
