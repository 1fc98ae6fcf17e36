// One structural edit command in progress, seen from the command that caused it: its kind (from the
// command's reason text and the change in row count seen so far), the selection when it started and the
// trusted list before it. Tells whether later observations contradict it. A plain value.
#pragma once

#include "StructuralMappingRepairEngine.hpp"
#include "StructuralMappingTransactionJournal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct StructuralEditContext {
    using TrackSelection = StructuralMappingRepairEngine::TrackSelection;
    using Snapshot = StructuralMappingRepairEngine::Snapshot;

    enum class Kind { duplication, insertion, deletion, reorder, undo, redo };
    // The case name.
    static std::string_view kindText(Kind kind);
    // Exactly a case name; nothing for any other text.
    static std::optional<Kind> kindFromText(std::string_view text);

    // The kind comes from the reason, tested ignoring case (full case folding, the same in every locale):
    // "Logic duplicate command", "Logic redo command", "Logic undo command", "Logic delete/backspace" in
    // that order; then a negative observed delta is a deletion, any other below 1 (or none) a reorder, and
    // the rest an insertion. The observed delta is not kept.
    StructuralEditContext(std::string reason, std::optional<TrackSelection> sourceSelection,
                          Snapshot visibleBaseline, int64_t trustedMaximum,
                          std::optional<std::string> mappingProfileKey, double startedAt,
                          std::optional<int64_t> observedDelta);

    Kind kind;
    std::string reason;
    std::optional<TrackSelection> sourceSelection;
    Snapshot visibleBaseline;
    int64_t trustedMaximum = 0;
    std::optional<std::string> mappingProfileKey;
    double startedAt = 0;

    // undo or redo for those kinds, nothing for the others.
    std::optional<StructuralMappingTransactionJournal::Direction> historyDirection() const;

    // A changed trusted maximum or profile key contradicts every kind; otherwise insertions and duplications
    // are contradicted by rows removed, deletions by rows added, a reorder by any change in row count, and
    // undo and redo by nothing.
    bool isContradicted(int64_t observedDelta, int64_t currentTrustedMaximum,
                        const std::optional<std::string>& currentMappingProfileKey) const;

    // The new copy of a duplicated source track, for a duplication context only.
    std::optional<TrackSelection> duplicateInsertionSelection(const Snapshot& currentBaseline,
                                                              const Snapshot& currentSnapshot,
                                                              const Snapshot& mappedNamesByIndex,
                                                              int64_t insertedCount) const;

    friend bool operator==(const StructuralEditContext& a, const StructuralEditContext& b);
};
