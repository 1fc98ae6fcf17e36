#include "StructuralMappingTransactionVerifier.hpp"

#include "MappingRowRemap.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace {

template <typename Value> using Table = MappingProfileSnapshot::Table<Value>;

// Tables move by the store's own rule for row transactions, so that the check agrees with what the store
// does.
template <typename Value>
Table<Value> transformed(const Table<Value>& table,
                         const StructuralMappingTransactionVerifier::RowRemap& remap,
                         const std::set<int64_t>& deleting) {
    return MappingRowRemap::moved(table, remap, deleting);
}

bool sameValue(const std::string& a, const std::string& b) {
    return UnicodeText::canonicallyEqual(a, b);
}
template <typename Value> bool sameValue(const Value& a, const Value& b) {
    return a == b;
}

template <typename Value> bool sameTable(const Table<Value>& a, const Table<Value>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && sameValue(x.second, y.second);
    });
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return UnicodeText::canonicallyEqual(*a, *b);
}

template <typename Value> const Table<Value>& orEmpty(const std::optional<Table<Value>>& table) {
    static const Table<Value> empty;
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
    if (!sameTable(transformed(before.trackIndexToPC, remap, deleting), after.trackIndexToPC) ||
        !sameTable(transformed(before.trackIndexToName, remap, deleting), after.trackIndexToName) ||
        !sameTable(transformed(before.trackIndexToChannel, remap, deleting), after.trackIndexToChannel) ||
        !sameTable(transformed(before.trackIndexToEventType, remap, deleting), after.trackIndexToEventType) ||
        !sameTable(transformed(before.trackIndexToNote, remap, deleting), after.trackIndexToNote) ||
        !sameTable(transformed(orEmpty(before.oscTrackIdentityByIndex), remap, deleting),
                   orEmpty(after.oscTrackIdentityByIndex)))
        return false;

    const Table<OSCBankOrvikMapping> expected =
        transformed(orEmpty(before.oscBankOrvikMappingsByTrackIndex), remap, deleting);
    const Table<OSCBankOrvikMapping>& actual = orEmpty(after.oscBankOrvikMappingsByTrackIndex);
    if (expected.size() != actual.size()) return false;
    for (auto e = expected.begin(), a = actual.begin(); e != expected.end(); ++e, ++a) {
        if (e->first != a->first) return false;
        OSCBankOrvikMapping link = e->second;
        link.trackIndex = e->first;
        link.trackName = a->second.trackName;
        if (!(link == a->second)) return false;
    }
    return true;
}
