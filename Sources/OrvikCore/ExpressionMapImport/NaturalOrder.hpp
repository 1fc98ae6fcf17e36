// The order in which people expect file and section names: ignoring case, with every run of decimal
// digits compared by its value, so "Violins 2" comes before "Violins 10" and "brass" equals "Brass".
// Texts that differ only in case or in leading zeros are equivalent; sort stably.
#pragma once

#include <compare>
#include <string_view>

namespace NaturalOrder {

std::weak_ordering compare(std::string_view a, std::string_view b);

inline bool less(std::string_view a, std::string_view b) { return compare(a, b) < 0; }

} // namespace NaturalOrder
