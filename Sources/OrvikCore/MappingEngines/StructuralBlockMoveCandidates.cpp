#include "StructuralBlockMoveCandidates.hpp"

#include "ComparableSnapshot.hpp"
#include "StructuralRepairProjection.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace StructuralBlockMoveCandidates {

namespace {

using Engine = StructuralMappingRepairEngine;
using StructuralReorderCandidates::DenseRemap;
using StructuralReorderCandidates::MappedNameScore;
using StructuralReorderCandidates::MoveProjection;

constexpr int64_t basePoints = 78;

// The source rows as they stand in the capture when nothing moves, as prefix counts over the rows in
// ascending order: a hypothesis walks only the rows it moves and takes the rest from here.
struct IdentityCounts {
    std::vector<int64_t> rows;
    std::vector<int32_t> keys;
    std::vector<int64_t> matchesBefore;
    std::vector<int64_t> contradictionsBefore;
    int64_t firstContradicted = 0;
    int64_t lastContradicted = 0;

    IdentityCounts(const ComparableSnapshot& source, const ComparableSnapshot& current) {
        matchesBefore.push_back(0);
        contradictionsBefore.push_back(0);
        for (const ComparableSnapshot::Row& row : source.rows()) {
            const ComparableSnapshot::Row* found = current.find(row.index);
            const bool compared = found && found->key != ComparableSnapshot::blank;
            const bool contradicted = compared && found->key != row.key;
            if (contradicted) {
                if (firstContradicted == 0) firstContradicted = row.index;
                lastContradicted = row.index;
            }
            rows.push_back(row.index);
            keys.push_back(row.key);
            matchesBefore.push_back(matchesBefore.back() + (compared && !contradicted ? 1 : 0));
            contradictionsBefore.push_back(contradictionsBefore.back() + (contradicted ? 1 : 0));
        }
    }

    size_t positionOf(int64_t row) const {
        return size_t(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin());
    }
};

} // namespace

std::vector<Unit> ownershipUnits(const State& state, const Snapshot& fallback, int64_t maxIndex) {
    return StructuralReorderCandidates::visibleUnits(
        StructuralRepairProjection::ownershipSource(state, fallback), maxIndex);
}

std::vector<Unit> movementUnits(const State& state, const Snapshot& visibleBaseline, int64_t maxIndex) {
    std::vector<Unit> result;
    std::set<std::string> seen;
    const auto take = [&](std::vector<Unit> units) {
        for (Unit& unit : units) {
            std::string key = std::to_string(unit.start) + ":" + std::to_string(unit.endExclusive) + ":" +
                              ComparableSnapshot::comparisonKey(unit.name).value_or(std::string());
            if (seen.insert(std::move(key)).second) result.push_back(std::move(unit));
        }
    };
    take(StructuralReorderCandidates::visibleUnits(visibleBaseline, maxIndex));
    take(ownershipUnits(state, visibleBaseline, maxIndex));
    std::stable_sort(result.begin(), result.end(), [](const Unit& a, const Unit& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.endExclusive != b.endExclusive) return a.endExclusive < b.endExclusive;
        return StructuralRepairProjection::textOrderBefore(a.name, b.name);
    });
    return result;
}

std::map<std::string, std::vector<int64_t>> indicesByNormalizedName(const Snapshot& snapshot) {
    std::map<std::string, std::vector<int64_t>> index;
    // Rows come in ascending order, so every list is sorted.
    for (const auto& [row, name] : Engine::cleanedSnapshot(snapshot))
        index[StructuralRepairProjection::normalized(name)].push_back(row);
    return index;
}

std::vector<Candidate> blockMoveCandidates(const State& state, const Snapshot& baseline,
                                           const Snapshot& current, const Evidence& evidence) {
    const int64_t oldMax =
        state.maxObservedIndex.value_or(StructuralRepairProjection::highestRow(baseline).value_or(0));
    const Snapshot captured = Engine::cleanedSnapshot(current);
    if (oldMax <= 0 || oldMax > Engine::maxRow ||
        StructuralRepairProjection::highestRow(captured).value_or(0) != oldMax)
        return {};
    const std::vector<Unit> units = movementUnits(state, baseline, oldMax);
    if (units.size() < 2 || units.size() > maxMovementUnits) return {};

    const Snapshot source = StructuralRepairProjection::structuralModelSource(state, baseline);
    ComparableSnapshot::Keys keys;
    const ComparableSnapshot sourceRows(source, keys);
    const ComparableSnapshot currentRows(captured, keys);
    const ComparableSnapshot mappedRows(Engine::cleanedSnapshot(evidence.mappedNamesByIndex), keys);
    const int64_t capturedCount = currentRows.size();
    // Every captured row must be reached by a distinct source row.
    if (capturedCount > sourceRows.size()) return {};
    std::map<int32_t, std::vector<int64_t>> rowsByKey;
    for (const ComparableSnapshot::Row& row : currentRows.rows())
        rowsByKey[row.key].push_back(row.index);
    const IdentityCounts identity(sourceRows, currentRows);
    const std::optional<Engine::SelectionHint>& selected = evidence.selectedHint;
    std::shared_ptr<const Engine::RepairBasis> basis;

    std::vector<Candidate> candidates;
    for (size_t startUnit = 0; startUnit < units.size(); ++startUnit) {
        const Unit& first = units[startUnit];
        const auto destinations = rowsByKey.find(keys.number(first.name));
        if (destinations == rowsByKey.end()) continue;
        for (size_t endUnit = startUnit; endUnit < units.size(); ++endUnit) {
            const int64_t oldStart = first.start;
            const int64_t oldEndExclusive = units[endUnit].endExclusive;
            if (oldStart >= oldEndExclusive) continue;
            const int64_t oldEnd = oldEndExclusive - 1;
            const int64_t length = oldEndExclusive - oldStart;
            for (const int64_t destinationNewStart : destinations->second) {
                if (destinationNewStart == oldStart) continue;

                // Quick test: the rows outside the moved range stay, so only the moved ones are walked.
                const int64_t lowRow = std::min(oldStart, destinationNewStart);
                const int64_t highRow = std::max(oldEnd, destinationNewStart + length - 1);
                if (identity.firstContradicted != 0 &&
                    (identity.firstContradicted < lowRow || identity.lastContradicted > highRow))
                    continue;
                const size_t from = identity.positionOf(lowRow);
                const size_t to = identity.positionOf(highRow + 1);
                int64_t fastMatches =
                    identity.matchesBefore[from] + identity.matchesBefore.back() - identity.matchesBefore[to];
                int64_t fastChangedMatches = 0;
                bool contradicted = false;
                for (size_t position = from; position < to && !contradicted; ++position) {
                    const int64_t oldIndex = identity.rows[position];
                    const int64_t newIndex = StructuralReorderCandidates::blockMoveProjectedIndex(
                        oldIndex, oldStart, oldEnd, destinationNewStart);
                    const ComparableSnapshot::Row* found = currentRows.find(newIndex);
                    if (!found) continue;
                    if (found->key != identity.keys[position]) {
                        contradicted = true;
                    } else {
                        ++fastMatches;
                        if (newIndex != oldIndex) ++fastChangedMatches;
                    }
                }
                if (contradicted || fastMatches != capturedCount || fastChangedMatches < 2) continue;

                std::vector<int64_t> moved;
                for (int64_t row = oldStart; row <= oldEnd; ++row)
                    moved.push_back(row);
                std::optional<DenseRemap> denseRemap = StructuralReorderCandidates::denseBlockMoveRemap(
                    oldMax, std::move(moved), destinationNewStart);
                if (!denseRemap) continue;
                int64_t remapped = 0;
                for (const DenseRemap::Shift& shift : denseRemap->shifts())
                    remapped += std::distance(evidence.mappedIndices.lower_bound(shift.firstOld),
                                              evidence.mappedIndices.upper_bound(shift.lastOld));
                if (remapped == 0) continue;

                const MoveProjection projection =
                    StructuralReorderCandidates::projectMove(sourceRows, currentRows, *denseRemap);
                const MappedNameScore mapped = StructuralReorderCandidates::mappedNameProjectionScore(
                    mappedRows, currentRows, *denseRemap);
                const bool partial = projection.explainsCurrent() && projection.matches == capturedCount &&
                                     projection.matches >= std::min<int64_t>(3, capturedCount) &&
                                     projection.visibleChangedMatches >= 2;
                if (!projection.exact() && !partial) continue;

                int64_t score = basePoints + std::min<int64_t>(90, 8 * projection.matches) +
                                std::min<int64_t>(50, 10 * projection.changedAnchors) +
                                std::min<int64_t>(40, 4 * remapped) +
                                std::min<int64_t>(96, 16 * mapped.matches) +
                                std::min<int64_t>(48, 24 * mapped.changedMatches) -
                                std::min<int64_t>(120, 30 * mapped.contradictions);
                const bool partialOnly = !projection.exact();
                if (partialOnly) score += 30 - std::min<int64_t>(40, projection.missingProjected);
                score += std::min<int64_t>(32, 16 * projection.visibleChangedMatches);
                if (selected) {
                    if (selected->index == destinationNewStart &&
                        StructuralRepairProjection::namesEqual(selected->name, first.name))
                        score += 35;
                    else if (selected->index >= destinationNewStart &&
                             selected->index < destinationNewStart + length)
                        score += 12;
                }

                const std::string block = std::to_string(oldStart) + "..<" + std::to_string(oldEndExclusive);
                const std::string destination = std::to_string(destinationNewStart);
                if (!basis)
                    basis = std::make_shared<const Engine::RepairBasis>(
                        Engine::RepairBasis{captured, source, evidence.mappedIndices, oldMax});
                Candidate candidate;
                candidate.kind = Engine::AppliedRepair::Kind::blockMove;
                candidate.summary = "Moved Logic block rows " + block + " to row " + destination +
                                    "; remapped affected mapping rows 1:1.";
                candidate.score = score;
                candidate.detail = "old=" + block + " new=" + destination +
                                   " matches=" + std::to_string(projection.matches) +
                                   " visibleChanged=" + std::to_string(projection.visibleChangedMatches) +
                                   " partial=" + (partialOnly ? "true" : "false");
                candidate.denseRemap = std::move(*denseRemap);
                candidate.basis = basis;
                candidates.push_back(std::move(candidate));
            }
        }
    }
    return candidates;
}

} // namespace StructuralBlockMoveCandidates
