#include "StructuralMappingTransactionVerifier.hpp"

#include "MappingRowRemap.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace {

template <typename Value> using Table = MappingProfileSnapshot::Table<Value>;

// Tables move by the store's own rule for row transactions, so that the check agrees with what the store
// does. The expected table is compared where it stands in the unmoved one, never built.
template <typename Rows, typename Same>
bool movedAs(const Rows& before, const Rows& after,
             const StructuralMappingTransactionVerifier::RowRemap& remap, const std::set<int64_t>& deleting,
             Same same) {
    const auto expected = MappingRowRemap::placements(before, remap, deleting);
    return std::equal(expected.begin(), expected.end(), after.begin(), after.end(),
                      [&](const auto& place, const auto& entry) {
                          return place.first == entry.first &&
                                 same(entry.first, place.second->second, entry.second);
                      });
}

bool sameValue(const std::string& a, const std::string& b) {
    return UnicodeText::canonicallyEqual(a, b);
}
template <typename Value> bool sameValue(const Value& a, const Value& b) {
    return a == b;
}

template <typename Rows>
bool movedAs(const Rows& before, const Rows& after,
             const StructuralMappingTransactionVerifier::RowRemap& remap, const std::set<int64_t>& deleting) {
    using Value = typename Rows::mapped_type;
    return movedAs(before, after, remap, deleting,
                   [](int64_t, const Value& a, const Value& b) { return sameValue(a, b); });
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return UnicodeText::canonicallyEqual(*a, *b);
}

template <typename Rows> const Rows& orEmpty(const std::optional<Rows>& table) {
    static const Rows empty;
    return table ? *table : empty;
}

} // namespace

bool StructuralMappingTransactionVerifier::producesExpectedState(const MappingProfileSnapshot& before,
                                                                 const MappingProfileSnapshot& after,
                                                                 const RowRemap& remap,
                                                                 const std::set<int64_t>& deleting) {
    if (before.version != after.version || !sameText(before.daw, after.daw) ||
        !sameText(before.projectPath, after.projectPath) ||
        before.oscInsertedTrackSerial != after.oscInsertedTrackSerial)
        return false;
    if (!movedAs(before.trackIndexToPC, after.trackIndexToPC, remap, deleting) ||
        !movedAs(before.trackIndexToName, after.trackIndexToName, remap, deleting) ||
        !movedAs(before.trackIndexToChannel, after.trackIndexToChannel, remap, deleting) ||
        !movedAs(before.trackIndexToEventType, after.trackIndexToEventType, remap, deleting) ||
        !movedAs(before.trackIndexToNote, after.trackIndexToNote, remap, deleting) ||
        !movedAs(orEmpty(before.oscTrackIdentityByIndex), orEmpty(after.oscTrackIdentityByIndex), remap,
                 deleting))
        return false;

    // A link is stamped with its new row and may take a fresher track name; the rest must be as it was. One
    // scratch link takes each expected one, so that its texts reuse their buffers from row to row.
    std::optional<OSCBankOrvikMapping> scratch;
    return movedAs(orEmpty(before.oscBankOrvikMappingsByTrackIndex),
                   orEmpty(after.oscBankOrvikMappingsByTrackIndex), remap, deleting,
                   [&](int64_t row, const OSCBankOrvikMapping& was, const OSCBankOrvikMapping& is) {
                       if (scratch)
                           *scratch = was;
                       else
                           scratch.emplace(was);
                       scratch->trackIndex = row;
                       scratch->trackName = is.trackName;
                       return *scratch == is;
                   });
}
