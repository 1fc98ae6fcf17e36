// Checks one applied row transaction of a mapping profile: the profile after it must be exactly what the
// row remap and the deleted rows make of the profile before it, every per-track table moved and nothing
// else changed, bank links re-stamped to their new rows (their track names may be refreshed). Pure.
#pragma once

#include "MappingProfileSnapshot.hpp"

#include <cstdint>
#include <map>
#include <set>

struct StructuralMappingTransactionVerifier {
    using RowRemap = std::map<int64_t, int64_t>;

    // Each table moves as the store's index transaction moves it: the remap's old rows and the deleted
    // rows are removed, then every value at an old row that is not deleted is put at its new row when that
    // is 1 or more (values taken from the unmoved table). A remap that sends two old rows to one new row
    // leaves the value of the higher old row there.
    static bool producesExpectedState(const MappingProfileSnapshot& before,
                                      const MappingProfileSnapshot& after, const RowRemap& remap,
                                      const std::set<int64_t>& deleting);

    StructuralMappingTransactionVerifier() = delete;
};
