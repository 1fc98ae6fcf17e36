// The structural repair engine: keeps a project's row mappings on their tracks when tracks are inserted,
// deleted or moved in the DAW's track list. A plain value whose one field, `state`, holds the trusted
// baselines; the caller adopts baselines, hands it settled captures and applies the repairs it returns.
// It never throws, reads no clock and does no input or output.
#pragma once

#include "IndexMap.hpp"
#include "TrackNameKeys.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class StructuralMappingRepairEngine {
public:
    // Track row (counted from 1, row 1 the top track) to track name; at most one name per row, gaps allowed.
    using Snapshot = IndexMap<std::string>;
    // Old row to new row; a row that the table does not list keeps its number.
    using RowRemap = std::map<int64_t, int64_t>;

    // The highest row of a track capture. The searches that try every row up to the trusted maximum give
    // nothing when that maximum, or a count of rows, lies beyond it: such a value can only come from a
    // damaged input, and the bound keeps the searches short and the row arithmetic far from overflow.
    static constexpr int64_t maxRow = 1024;

    // What the searches keep from one decision to the next, beside the state and not part of its value:
    // copies share one (the state is copied to decide beside the one kept), so the copies of one state are
    // used on one thread, one search at a time.
    class Scratch {
    public:
        Scratch() : kept_(std::make_shared<Kept>()) {}

        // The numbers of the names the searches compare.
        TrackNameKeys& nameKeys() const { return kept_->nameKeys; }
        // The room of a search's count tables, two at once (see KeptRoom). Kept: RepairDecisionBenchmark
        // decides repeated names 5-7 times faster with it, and misses its 10 ms bound without.
        std::vector<int16_t>& tableRoom(size_t which) const { return kept_->tableRooms.at(which); }
        // A scratch of its own for a state made afresh (after an exact undo, a reset of the history), which
        // takes over this one's table room: new pages for it cost a first search about 20 ms.
        Scratch takeRoom() const {
            Scratch fresh;
            fresh.kept_->tableRooms = std::move(kept_->tableRooms);
            return fresh;
        }

    private:
        struct Kept {
            TrackNameKeys nameKeys;
            std::array<std::vector<int16_t>, 2> tableRooms;
        };
        std::shared_ptr<Kept> kept_;
    };

    struct State {
        // The last trusted capture of the track list, cleaned.
        Snapshot visibleBaseline;
        // The trusted capture that says which name owns which row.
        Snapshot ownershipBaseline;
        // The highest row of the trusted track list.
        std::optional<int64_t> maxObservedIndex;
        // The highest row of the snapshot last adopted, when that row had a name, and its cleaned name.
        std::optional<int64_t> terminalAnchorIndex;
        std::optional<std::string> terminalAnchorName;
        // Kept from one decision to the next; not part of the state's value (equality ignores it).
        Scratch scratch;

        bool isReady() const { return maxObservedIndex.has_value() && !visibleBaseline.empty(); }
        friend bool operator==(const State& a, const State& b);
    };

    // The track that was selected when the edit happened.
    struct SelectionHint {
        int64_t index = 0;
        std::string name;

        friend bool operator==(const SelectionHint& a, const SelectionHint& b);
    };

    // The input of one evaluation.
    struct Evidence {
        // The settled capture of the track list, uncleaned.
        Snapshot currentVisibleSnapshot;
        // The rows that hold a mapping in the profile.
        std::set<int64_t> mappedIndices;
        // The track names that the profile keeps for its mapped rows.
        Snapshot mappedNamesByIndex;
        std::optional<SelectionHint> selectedHint;
        // Where the capture came from, for the caller's own reference; the engine never reads it.
        std::string reason;

        friend bool operator==(const Evidence& a, const Evidence& b);
    };

    // A chosen structural edit: the remap of the mapped rows that the caller applies, and the baselines
    // that the engine adopts with it.
    struct AppliedRepair {
        enum class Kind { insertionOffset, deletionOffset, blockMove };
        // "insertionOffset", "deletionOffset" or "blockMove".
        static std::string_view kindText(Kind kind);
        // Exactly the three texts of kindText give a kind; any other text gives none.
        static std::optional<Kind> kindFromText(std::string_view text);

        Kind kind = Kind::insertionOffset;
        // One sentence for the user; also the tie-break key when candidates are ranked.
        std::string summary;
        int64_t confidence = 0;
        // The mapped rows that change their number.
        RowRemap mappingRemap;
        std::vector<int64_t> insertedIndices;
        // Their mappings are dropped.
        std::vector<int64_t> deletedIndices;
        Snapshot newVisibleBaseline;
        Snapshot newOwnershipBaseline;
        std::optional<int64_t> newMaxObservedIndex;

        friend bool operator==(const AppliedRepair& a, const AppliedRepair& b);
    };

    // The outcome of one evaluation: no change, a repair to apply (already adopted by the engine), or a
    // hold that explains why no repair can be chosen safely.
    class Decision {
    public:
        enum class Case { noChange, apply, hold };

        static Decision noChange(std::string text);
        static Decision apply(AppliedRepair repair);
        static Decision hold(std::string text);

        Case which() const { return case_; }
        // The text of `noChange` and `hold`; empty for `apply`.
        const std::string& text() const { return text_; }
        // The repair of `apply`; nothing for the other cases.
        const std::optional<AppliedRepair>& repair() const { return repair_; }

        friend bool operator==(const Decision& a, const Decision& b);

    private:
        Decision(Case which, std::string text, std::optional<AppliedRepair> repair);

        Case case_;
        std::string text_;
        std::optional<AppliedRepair> repair_;
    };

    // Rows from lowerBound up to upperBound, the upper bound excluded.
    struct RowRange {
        int64_t lowerBound = 0;
        int64_t upperBound = 0;

        bool contains(int64_t row) const { return row >= lowerBound && row < upperBound; }
    };

    // A dense remap (old row to new row for every row a hypothesis moves) held as runs of consecutive old
    // rows that move by one offset, ascending and merged, so that two remaps with the same entries are
    // equal values. A generator's remap is one or two such runs, and one search can keep a thousand
    // remaps of a thousand rows each.
    class DenseRemap {
    public:
        struct Shift {
            int64_t firstOld = 0;
            int64_t lastOld = 0;
            int64_t offset = 0;

            friend bool operator==(const Shift&, const Shift&) = default;
        };

        // Rows firstOld to lastOld (inclusive) move by offset; an empty range or offset 0 adds nothing. The
        // caller adds no row twice and keeps the rows within 1 to maxRow and their new rows above 0.
        void add(int64_t firstOld, int64_t lastOld, int64_t offset);
        bool empty() const { return shifts_.empty(); }
        // The number of rows that move.
        int64_t size() const;
        // The row's new row, or the row itself when it does not move.
        int64_t newRowOf(int64_t row) const;
        const std::vector<Shift>& shifts() const { return shifts_; }
        // Every entry, old row to new row.
        RowRemap rows() const;

        friend bool operator==(const DenseRemap&, const DenseRemap&) = default;

    private:
        std::vector<Shift> shifts_;
    };

    // What the candidates of one search share, held once rather than once per candidate: the repair's new
    // visible baseline, the snapshot (cleaned) whose projection through a candidate's remap is its new
    // ownership baseline, the mapped rows and the new maximum row.
    struct RepairBasis {
        Snapshot newVisibleBaseline;
        Snapshot ownershipSource;
        std::set<int64_t> mappedIndices;
        std::optional<int64_t> newMaxObservedIndex;
    };

    // One hypothesis of a candidate generator: what is ranked (score, summary), its technical description
    // for hold texts, every row it moves (mapped or not) and the rows it inserts or deletes. The repair it
    // stands for is built only when asked for, from the basis that the search's candidates share.
    struct Candidate {
        AppliedRepair::Kind kind = AppliedRepair::Kind::insertionOffset;
        // The repair's summary; also the tie-break key when candidates are ranked.
        std::string summary;
        int64_t score = 0;
        std::string detail;
        DenseRemap denseRemap;
        // Empty for the kinds that insert or delete nothing.
        RowRange inserted;
        RowRange deleted;
        std::shared_ptr<const RepairBasis> basis;

        // The repair that choosing this candidate applies: the dense remap restricted to the mapped rows
        // that move, the inserted and deleted rows, the basis's visible baseline and maximum row, and the
        // ownership source projected through the remap without the deleted rows (or the visible baseline
        // when nothing of it is left).
        AppliedRepair repair() const;
    };

    // A selected track as the edit-context operations see it.
    struct TrackSelection {
        int64_t index = 0;
        std::optional<std::string> name;

        friend bool operator==(const TrackSelection& a, const TrackSelection& b);
    };

    // A named row of a snapshot: its row and cleaned name.
    struct Anchor {
        int64_t index = 0;
        std::string name;

        // Names as Unicode text, not through the name comparison of the projection.
        friend bool operator==(const Anchor& a, const Anchor& b);
    };

    // The verdict of projecting a snapshot through a hypothesis onto a capture.
    struct Projection {
        // The source rows moved to the rows that the hypothesis predicts.
        Snapshot projected;
        // Projected rows whose predicted name stands at that row in the capture.
        int64_t matches = 0;
        // Projected rows reached through a remap entry from a different row.
        int64_t changedAnchors = 0;
        // Projected rows that the capture lacks, ascending.
        std::vector<int64_t> missingProjected;
        // Captured rows that the projection does not predict and that lie outside the allowed range,
        // ascending.
        std::vector<int64_t> unmatchedCurrent;
        // One text per disagreement; only their presence matters.
        std::vector<std::string> contradictions;

        bool exact() const { return missingProjected.empty() && explainsCurrent(); }
        // Projected rows may be missing from the capture.
        bool explainsCurrent() const { return unmatchedCurrent.empty() && contradictions.empty(); }
    };

    explicit StructuralMappingRepairEngine(State state = State{});

    State state;

    // Back to an empty engine that is not ready.
    void reset();

    // Adopts the cleaned snapshot as the visible baseline and its highest row as the maximum row, and as
    // the ownership baseline when shouldReplaceOwnershipBaseline says so. A snapshot that cleans to
    // nothing changes nothing.
    void acceptBaseline(const Snapshot& snapshot, const std::set<int64_t>& mappedIndices,
                        std::string_view reason);

    // Decides one settled capture: no change (the capture may become the baseline), a repair to apply
    // (already adopted as the new baselines), or a hold that explains why no repair is safe (the state
    // unchanged). The exact cases come first (unchanged list, rows only shown or hidden, an exact rotation,
    // a swap of two mapped rows, a moved block of mapped rows); then the insertion, deletion or block-move
    // candidates by the change of the last row, of which the best is applied only with a score of at least
    // 100 and a lead of at least 15.
    Decision evaluate(const Evidence& evidence);

    // What the engine's parts share.

    // Every no-break space becomes a space and white space is trimmed from both ends; nothing when the
    // name is absent or nothing is left. Inner spaces and letter case stay.
    static std::optional<std::string> cleanedName(std::optional<std::string_view> name);
    // Whether cleanedName would give the name back unchanged.
    static bool isCleanName(std::string_view name);
    // The rows above 0 whose cleaned name is present, with that name.
    static Snapshot cleanedSnapshot(const Snapshot& snapshot);
    // Whether cleanedSnapshot would give the snapshot back unchanged.
    static bool isCleanSnapshot(const Snapshot& snapshot);
    // A snapshot as cleanedSnapshot gives it, copied only when cleaning changes it (most snapshots met
    // here are clean already, and a full project's copy costs a thousand allocations). Refers to the
    // snapshot, which must outlive it unchanged.
    class Cleaned {
    public:
        explicit Cleaned(const Snapshot& snapshot)
            : copy_(isCleanSnapshot(snapshot) ? std::nullopt
                                              : std::optional<Snapshot>(cleanedSnapshot(snapshot))),
              rows_(copy_ ? *copy_ : snapshot) {}
        Cleaned(const Cleaned&) = delete;
        Cleaned& operator=(const Cleaned&) = delete;
        const Snapshot& rows() const { return rows_; }

    private:
        std::optional<Snapshot> copy_;
        const Snapshot& rows_;
    };
    // Reasons containing "manual", "reconcile" or "profile loaded" (in any letter case) let a longer
    // candidate replace the baseline when it is at least as sparse; for every other reason a shorter
    // candidate replaces it, a longer one never does, and of two equally long ones the candidate wins
    // when it covers at least as many mapped rows.
    static bool shouldReplaceOwnershipBaseline(const Snapshot& existing, const Snapshot& candidate,
                                               const std::set<int64_t>& mappedIndices,
                                               std::string_view reason);
    // Rows missing below the highest row count 1 each, breaks between runs of consecutive rows 8 each.
    static int64_t sparsityScore(const Snapshot& snapshot);
    // The terminal anchor becomes the snapshot's highest row when that row has a name; otherwise it stays.
    void updateTerminalAnchor(const Snapshot& snapshot);
    // Adopts the repair's baselines and maximum row, and moves the terminal anchor.
    void applyToState(const AppliedRepair& repair);

    // row + offset, or nothing when that would not fit in 64 bits.
    static std::optional<int64_t> offsetRow(int64_t row, int64_t offset);
};
