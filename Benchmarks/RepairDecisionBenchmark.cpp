// One repair decision (StructuralMappingRepairEngine::evaluate) on a settled capture of a full project of
// 1,024 tracks, for the worst case of each candidate generator: the time of the decision alone, from a
// ready engine whose baseline is the list before the edit and whose every row is mapped.
#include "StructuralMappingRepairEngine.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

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
    const char* name;
    Snapshot before;
    Snapshot after;
};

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
    return all;
}

void decide(benchmark::State& state, const Scenario& scenario) {
    std::set<int64_t> mapped;
    for (const auto& entry : scenario.before)
        mapped.insert(entry.first);
    Engine ready;
    ready.acceptBaseline(scenario.before, mapped, "first verified capture");
    const Engine::Evidence evidence{scenario.after, mapped, scenario.before, std::nullopt,
                                    "settled Cubase capture"};
    std::string outcome;
    for (auto _ : state) {
        state.PauseTiming();
        Engine engine = ready;
        state.ResumeTiming();
        const Engine::Decision decision = engine.evaluate(evidence);
        benchmark::DoNotOptimize(decision);
        if (outcome.empty())
            outcome = decision.repair() ? decision.repair()->summary : decision.text().substr(0, 60);
    }
    state.SetLabel(outcome.substr(0, 70));
}

} // namespace

int main(int argc, char** argv) {
    static const std::vector<Scenario> all = scenarios();
    for (const Scenario& scenario : all)
        benchmark::RegisterBenchmark((std::string("evaluate/") + scenario.name).c_str(), decide,
                                     std::cref(scenario))
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
