// The shared vocabulary with which the repair engine tests a hypothesis (a dense remap of the rows it moves
// plus a set of deleted rows) against a capture: the name comparison, the anchors of a snapshot, the
// projection of a snapshot through a hypothesis and its verdict, the restriction of a remap to mapped rows,
// and the two snapshots that the candidate generators project. Pure computation; only the two sources read
// the engine's state (its ownership baseline).
#pragma once

#include "StructuralMappingRepairEngine.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace StructuralRepairProjection {

using Snapshot = StructuralMappingRepairEngine::Snapshot;
using RowRemap = StructuralMappingRepairEngine::RowRemap;
using RowRange = StructuralMappingRepairEngine::RowRange;
using Anchor = StructuralMappingRepairEngine::Anchor;
using Projection = StructuralMappingRepairEngine::Projection;
using State = StructuralMappingRepairEngine::State;

// No-break spaces become spaces, white space is trimmed from both ends, and the text is lower-cased
// (Unicode default lower-casing, the same in every locale).
// The name at a row, or nothing when the snapshot has no such row.
std::optional<std::string_view> nameAt(const Snapshot& snapshot, int64_t row);
// The snapshot's last row, or nothing for an empty snapshot.
std::optional<int64_t> highestRow(const Snapshot& snapshot);

std::string normalized(std::string_view text);

// The one text order of the engine, the same in every locale: canonical composition, then code points.
bool textOrderBefore(std::string_view a, std::string_view b);

// Both names clean to something and their normalised forms are canonically equivalent; so two absent or
// blank names are never equal.
bool namesEqual(std::optional<std::string_view> lhs, std::optional<std::string_view> rhs);

// The named rows above 0, ascending, with their cleaned names.
std::vector<Anchor> sortedAnchors(const Snapshot& snapshot);

// The cleaned snapshot with its deleted rows left out and every other row moved to its remap target (or
// kept where the remap does not list it); rows whose target is below 1 are dropped. Where two rows land on
// one row, the higher source row stays.
Snapshot projectSnapshot(const Snapshot& snapshot, const RowRemap& denseRemap,
                         const std::set<int64_t>& deleted);

// The projected source compared row by row with the current snapshot: each projected row matches, is
// missing from the capture or contradicts it; each captured row that the projection does not predict is
// unmatched unless it lies in the allowed range.
Projection project(const Snapshot& source, const Snapshot& current, const RowRemap& denseRemap,
                   const std::set<int64_t>& deleted, std::optional<RowRange> allowedUnmatchedCurrent);

// The entries whose old row is in mappedIndices and whose new row differs from it.
RowRemap filterRemap(const RowRemap& denseRemap, const std::set<int64_t>& mappedIndices);

// The cleaned ownership baseline, or the fallback exactly as given when that is empty.
Snapshot ownershipSource(const State& state, const Snapshot& fallback);

// The ownership source overwritten with the cleaned fallback's rows, cleaned.
Snapshot structuralModelSource(const State& state, const Snapshot& fallback);

} // namespace StructuralRepairProjection
