#include "MappingSequenceReconciler.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

constexpr size_t none = size_t(-1);

// A move group may carry any rows its maker chose; the difference wraps instead of overflowing.
int64_t difference(int64_t a, int64_t b) {
    return int64_t(uint64_t(a) - uint64_t(b));
}

std::string trimmedName(std::string_view name) {
    std::string replaced;
    replaced.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\xC2' && i + 1 < name.size() && name[i + 1] == '\xA0') {
            replaced += ' ';
            ++i;
        } else {
            replaced += name[i];
        }
    }
    return std::string(UnicodeText::trimWhiteSpace(replaced));
}

// The comparison form of a trimmed name: lower-cased, then composed, so that two forms are equal bytes
// exactly when the lower-cased names are canonically equivalent.
std::string normalized(std::string_view trimmed) {
    return UnicodeText::nfc(std::string_view(UnicodeText::toLowercase(trimmed)));
}

// One row of a cleaned list; a list holds its rows in ascending order, so that consecutive rows stand at
// consecutive positions. Names are matched through `key`, the number of their comparison form.
struct CleanedRow {
    int64_t row = 0;
    std::string name;
    size_t key = 0;
};
using CleanedList = std::vector<CleanedRow>;

// The comparison forms of both lists, numbered, with the positions that carry each of them.
struct NameKeys {
    std::unordered_map<std::string, size_t> numbers;
    std::vector<std::vector<size_t>> storedPositions;
    std::vector<std::vector<size_t>> livePositions;

    size_t number(std::string form) {
        const auto [entry, added] = numbers.try_emplace(std::move(form), numbers.size());
        if (added) {
            storedPositions.emplace_back();
            livePositions.emplace_back();
        }
        return entry->second;
    }
};

CleanedList cleaned(const MappingSequenceReconciler::TrackList& tracks, NameKeys& keys, bool stored) {
    CleanedList list;
    list.reserve(tracks.size());
    for (const auto& [row, name] : tracks) {
        // Rows beyond the largest track list can only come from a damaged profile; they count as absent.
        if (row < 1 || row > MappingSequenceReconciler::maxRow) continue;
        std::string trimmed = trimmedName(name);
        if (trimmed.empty()) continue;
        const size_t key = keys.number(normalized(trimmed));
        (stored ? keys.storedPositions : keys.livePositions)[key].push_back(list.size());
        list.push_back({row, std::move(trimmed), key});
    }
    return list;
}

// A run of pairs stored position + k -> live position + k for k below `length`, over consecutive rows in
// both lists with matching names; its first pair is its start.
struct SequenceCandidate {
    size_t storedStart = 0;
    size_t liveStart = 0;
    size_t length = 0;
};

// The two longest candidates that cover each position of one list, so that "the longest other one" is
// known for every position.
class LongestCovers {
public:
    explicit LongestCovers(size_t positions)
        : length_(positions, 0), candidate_(positions, none), secondLength_(positions, 0) {}

    void offer(size_t from, size_t count, size_t offered, size_t offeredCandidate) {
        size_t* length = length_.data() + from;
        size_t* candidate = candidate_.data() + from;
        size_t* second = secondLength_.data() + from;
        for (size_t k = 0; k < count; ++k) {
            if (offered > length[k]) {
                second[k] = length[k];
                length[k] = offered;
                candidate[k] = offeredCandidate;
            } else if (offered > second[k]) {
                second[k] = offered;
            }
        }
    }

    // Whether a candidate other than `self` that is at least `length` long covers one of the positions.
    bool rivalled(size_t from, size_t count, size_t length, size_t self) const {
        const size_t* longest = length_.data() + from;
        const size_t* candidate = candidate_.data() + from;
        const size_t* second = secondLength_.data() + from;
        for (size_t k = 0; k < count; ++k) {
            if ((candidate[k] == self ? second[k] : longest[k]) >= length) return true;
        }
        return false;
    }

private:
    std::vector<size_t> length_;
    std::vector<size_t> candidate_;
    std::vector<size_t> secondLength_;
};

// The name keys of a cleaned list and, for each position, whether its row directly follows the row before
// it: flat arrays, because the candidate search touches every matching pair of positions.
struct Sequence {
    std::vector<size_t> keys;
    std::vector<char> follows;

    explicit Sequence(const CleanedList& list) : keys(list.size()), follows(list.size(), 0) {
        for (size_t p = 0; p < list.size(); ++p) {
            keys[p] = list[p].key;
            follows[p] = p > 0 && list[p].row - list[p - 1].row == 1;
        }
    }
};

// Every matching start is tried, but a start whose run began earlier is skipped at once, so each matching
// pair of rows is walked once: at most the product of the list sizes. The ambiguity test keeps the two
// longest runs over every row instead of comparing every run with every other one, which stays within the
// same bound however many short runs there are.
std::vector<SequenceCandidate> unambiguousSequenceCandidates(const CleanedList& mapped,
                                                             const CleanedList& live, const NameKeys& keys,
                                                             int64_t shortest) {
    const Sequence stored(mapped);
    const Sequence current(live);
    const size_t* storedKey = stored.keys.data();
    const char* storedFollows = stored.follows.data();
    const size_t* liveKey = current.keys.data();
    const char* liveFollows = current.follows.data();
    const size_t storedCount = mapped.size();
    const size_t liveCount = live.size();

    std::vector<SequenceCandidate> candidates;
    for (size_t i = 0; i < storedCount; ++i) {
        for (const size_t j : keys.livePositions[storedKey[i]]) {
            if (storedFollows[i] && liveFollows[j] && storedKey[i - 1] == liveKey[j - 1]) continue;
            size_t length = 1;
            while (i + length < storedCount && j + length < liveCount && storedFollows[i + length] &&
                   liveFollows[j + length] && storedKey[i + length] == liveKey[j + length])
                ++length;
            if (int64_t(length) >= shortest && mapped[i].row != live[j].row)
                candidates.push_back({i, j, length});
        }
    }

    LongestCovers storedCover(storedCount);
    LongestCovers liveCover(liveCount);
    for (size_t c = 0; c < candidates.size(); ++c) {
        const SequenceCandidate& candidate = candidates[c];
        storedCover.offer(candidate.storedStart, candidate.length, candidate.length, c);
        liveCover.offer(candidate.liveStart, candidate.length, candidate.length, c);
    }
    std::vector<SequenceCandidate> unambiguous;
    for (size_t c = 0; c < candidates.size(); ++c) {
        const SequenceCandidate& candidate = candidates[c];
        if (!storedCover.rivalled(candidate.storedStart, candidate.length, candidate.length, c) &&
            !liveCover.rivalled(candidate.liveStart, candidate.length, candidate.length, c))
            unambiguous.push_back(candidate);
    }

    std::sort(unambiguous.begin(), unambiguous.end(),
              [&](const SequenceCandidate& a, const SequenceCandidate& b) {
                  if (a.length != b.length) return a.length > b.length;
                  return mapped[a.storedStart].row < mapped[b.storedStart].row;
              });
    std::vector<bool> usedStored(storedCount);
    std::vector<bool> usedLive(liveCount);
    std::vector<SequenceCandidate> accepted;
    for (const SequenceCandidate& candidate : unambiguous) {
        bool free = true;
        for (size_t k = 0; k < candidate.length && free; ++k)
            free = !usedStored[candidate.storedStart + k] && !usedLive[candidate.liveStart + k];
        if (!free) continue;
        for (size_t k = 0; k < candidate.length; ++k) {
            usedStored[candidate.storedStart + k] = true;
            usedLive[candidate.liveStart + k] = true;
        }
        accepted.push_back(candidate);
    }
    return accepted;
}

// Placed pairs (stored position, live position) of one delta, both rows rising.
struct Run {
    std::vector<std::pair<size_t, size_t>> pairs;
    int64_t delta = 0;
};

// The working remap: for each stored position the live position it moves to, or `none`.
class Remap {
public:
    // A live row that is a mapped row without a stored name holds a mapping that cannot move.
    Remap(const CleanedList& mapped, const CleanedList& live, const std::set<int64_t>& mappedRows)
        : target_(mapped.size(), none) {
        storedPositionOfLiveRow_.assign(live.size(), none);
        heldByUnnamedRow_.assign(live.size(), false);
        size_t p = 0;
        for (size_t j = 0; j < live.size(); ++j) {
            while (p < mapped.size() && mapped[p].row < live[j].row)
                ++p;
            if (p < mapped.size() && mapped[p].row == live[j].row)
                storedPositionOfLiveRow_[j] = p;
            else
                heldByUnnamedRow_[j] = mappedRows.count(live[j].row) != 0;
        }
    }

    void set(size_t stored, size_t live) { target_[stored] = live; }
    void remove(size_t stored) { target_[stored] = none; }
    size_t target(size_t stored) const { return target_[stored]; }
    bool contains(size_t stored) const { return target_[stored] != none; }
    // The stored position whose row is the row of a live position, or `none`.
    size_t storedPositionOfLiveRow(size_t live) const { return storedPositionOfLiveRow_[live]; }

    // Removes every move onto a stored row that stays (a mapped row without a name always stays),
    // including rows left staying by an earlier removal, until none is left. Removals only ever make more
    // moves removable, so the order does not matter.
    void pruneConflicts() {
        std::vector<std::vector<size_t>> movesOnto(target_.size());
        std::vector<size_t> pending;
        for (size_t i = 0; i < target_.size(); ++i) {
            if (!contains(i)) continue;
            const size_t onto = storedPositionOfLiveRow_[target_[i]];
            if (onto != none) movesOnto[onto].push_back(i);
            pending.push_back(i);
        }
        while (!pending.empty()) {
            const size_t i = pending.back();
            pending.pop_back();
            if (!landsOnStayingRow(i)) continue;
            remove(i);
            pending.insert(pending.end(), movesOnto[i].begin(), movesOnto[i].end());
        }
    }

private:
    bool landsOnStayingRow(size_t stored) const {
        if (!contains(stored)) return false;
        if (heldByUnnamedRow_[target_[stored]]) return true;
        const size_t onto = storedPositionOfLiveRow_[target_[stored]];
        return onto != none && !contains(onto);
    }

    std::vector<size_t> target_;
    std::vector<size_t> storedPositionOfLiveRow_;
    std::vector<bool> heldByUnnamedRow_;
};

} // namespace

std::string MappingSequenceReconciler::MoveGroup::id() const {
    const int64_t source = sourceIndices.empty() ? 0 : sourceIndices.front();
    const int64_t destination = destinationIndices.empty() ? 0 : destinationIndices.front();
    return std::to_string(source) + "-" + std::to_string(destination) + "-" +
           std::to_string(sourceIndices.size());
}

int64_t MappingSequenceReconciler::MoveGroup::delta() const {
    if (sourceIndices.empty() || destinationIndices.empty()) return 0;
    return difference(destinationIndices.front(), sourceIndices.front());
}

bool operator==(const MappingSequenceReconciler::MoveGroup& a,
                const MappingSequenceReconciler::MoveGroup& b) {
    return a.sourceIndices == b.sourceIndices && a.destinationIndices == b.destinationIndices &&
           std::equal(a.names.begin(), a.names.end(), b.names.begin(), b.names.end(),
                      [](const std::string& x, const std::string& y) {
                          return UnicodeText::canonicallyEqual(x, y);
                      });
}

MappingSequenceReconciler::Plan MappingSequenceReconciler::makePlan(const TrackList& mappedNames,
                                                                    const TrackList& liveNames,
                                                                    const std::set<int64_t>& mappedRows,
                                                                    int64_t minimumRunLength,
                                                                    double minimumSnapshotDensity) {
    NameKeys keys;
    const CleanedList mapped = cleaned(mappedNames, keys, true);
    const CleanedList live = cleaned(liveNames, keys, false);
    const int64_t shortestRun = std::max<int64_t>(2, minimumRunLength);

    Plan plan;
    plan.liveTrackCount = int64_t(live.size());
    plan.mappedTrackCount = int64_t(mapped.size());
    if (!live.empty()) {
        // Rows are at least 1, so the span cannot overflow.
        const int64_t span = live.back().row - live.front().row + 1;
        plan.snapshotDensity = double(live.size()) / double(span);
    }
    plan.snapshotLooksComplete = live.size() >= 3 && plan.snapshotDensity >= minimumSnapshotDensity;

    // Placed pairs by stored position: first the names unique in both lists, then the accepted runs.
    std::vector<size_t> placed(mapped.size(), none);
    std::vector<bool> uniquelyNamed(mapped.size());
    std::vector<bool> throughRun(mapped.size());
    for (size_t key = 0; key < keys.storedPositions.size(); ++key) {
        if (keys.storedPositions[key].size() == 1 && keys.livePositions[key].size() == 1) {
            placed[keys.storedPositions[key].front()] = keys.livePositions[key].front();
            uniquelyNamed[keys.storedPositions[key].front()] = true;
        }
    }
    for (const SequenceCandidate& candidate :
         unambiguousSequenceCandidates(mapped, live, keys, shortestRun)) {
        for (size_t k = 0; k < candidate.length; ++k) {
            const size_t i = candidate.storedStart + k;
            if (placed[i] != none) continue;
            placed[i] = candidate.liveStart + k;
            throughRun[i] = true;
        }
    }

    std::vector<Run> runs;
    for (size_t i = 0; i < mapped.size(); ++i) {
        const size_t j = placed[i];
        if (j == none) continue;
        const int64_t delta = live[j].row - mapped[i].row;
        if (!runs.empty()) {
            const Run& last = runs.back();
            const auto [lastStored, lastLive] = last.pairs.back();
            if (last.delta == delta && mapped[i].row > mapped[lastStored].row &&
                live[j].row > live[lastLive].row) {
                runs.back().pairs.emplace_back(i, j);
                continue;
            }
        }
        runs.push_back({{{i, j}}, delta});
    }

    // The permutation case: the same number of rows, every track uniquely named, and the moved tracks
    // trading exactly the rows among themselves.
    std::vector<int64_t> movedFrom;
    std::vector<int64_t> movedTo;
    for (size_t i = 0; i < mapped.size(); ++i) {
        if (uniquelyNamed[i] && mapped[i].row != live[placed[i]].row) {
            movedFrom.push_back(mapped[i].row);
            movedTo.push_back(live[placed[i]].row);
        }
    }
    std::sort(movedTo.begin(), movedTo.end());
    const bool permutation =
        mapped.size() == live.size() &&
        std::all_of(uniquelyNamed.begin(), uniquelyNamed.end(), [](bool b) { return b; }) &&
        !movedFrom.empty() && movedFrom == movedTo;

    Remap remap(mapped, live, mappedRows);
    std::vector<const Run*> runsToGroup;
    for (const Run& run : runs) {
        // Outside the permutation case only runs at least as long as the shortest run move.
        if (run.delta == 0 || (!permutation && int64_t(run.pairs.size()) < shortestRun)) continue;
        runsToGroup.push_back(&run);
        for (const auto& [i, j] : run.pairs)
            remap.set(i, j);
    }

    // A run cut below the smallest group leaves its rows staying, which can leave another move landing on
    // one of them; pruning and grouping repeat until no run is cut, so that no move overwrites a track
    // that stays.
    const size_t smallestGroup = permutation ? 1 : size_t(shortestRun);
    std::vector<MoveGroup> groups;
    for (bool cut = true; cut;) {
        remap.pruneConflicts();
        cut = false;
        groups.clear();
        for (const Run* run : runsToGroup) {
            MoveGroup group;
            for (const auto& [i, j] : run->pairs) {
                if (remap.target(i) != j) continue;
                group.sourceIndices.push_back(mapped[i].row);
                group.destinationIndices.push_back(live[j].row);
                group.names.push_back(mapped[i].name);
            }
            if (group.sourceIndices.empty()) continue;
            if (group.sourceIndices.size() >= smallestGroup) {
                groups.push_back(std::move(group));
                continue;
            }
            for (const auto& [i, j] : run->pairs) {
                if (remap.target(i) == j) remap.remove(i);
            }
            cut = true;
        }
    }

    size_t placedCount = 0;
    for (size_t i = 0; i < mapped.size(); ++i) {
        if (placed[i] != none) ++placedCount;
        if (keys.livePositions[mapped[i].key].empty()) ++plan.missingMappedTrackCount;
        if (plan.snapshotLooksComplete && throughRun[i] && remap.contains(i)) ++plan.contextResolvedCount;
        if (plan.snapshotLooksComplete && remap.contains(i))
            plan.proposedRemap.emplace(mapped[i].row, live[remap.target(i)].row);
    }
    for (size_t j = 0; j < live.size(); ++j) {
        if (keys.storedPositions[live[j].key].empty()) ++plan.addedLiveTrackCount;
        const size_t p = remap.storedPositionOfLiveRow(j);
        if (p != none && mapped[p].key == live[j].key) ++plan.alreadyCorrectCount;
    }
    if (plan.snapshotLooksComplete) plan.moveGroups = std::move(groups);
    plan.ambiguousMappedTrackCount = int64_t(mapped.size() - placedCount);
    return plan;
}
