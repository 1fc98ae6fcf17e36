/*
 * Keeps values in one normal form, integers typed by their range and dictionary entries in
 * strictly ascending key order, so that find can use a binary search and equality can compare what
 * is stored.
 */
#include "PropertyListValue.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

PropertyListValue::PropertyListValue(uint64_t integer) {
    if (integer <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        storage_ = static_cast<int64_t>(integer);
    } else {
        // Only values from 2^63 up stay unsigned, so 5 given as uint64_t equals 5 given as
        // int64_t.
        storage_ = integer;
    }
}

PropertyListValue::PropertyListValue(Dictionary dictionary) {
    // Stable, so that among equal keys the last one read is the last one kept.
    std::stable_sort(dictionary.begin(), dictionary.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Dictionary unique;
    unique.reserve(dictionary.size());
    for (auto& entry : dictionary) {
        // Equal keys are neighbours after the sort: b=1, a=2, b=3 becomes a=2, b=3.
        if (!unique.empty() && unique.back().first == entry.first) {
            unique.back().second = std::move(entry.second);
        } else {
            unique.push_back(std::move(entry));
        }
    }
    storage_ = std::move(unique);
}

const PropertyListValue* PropertyListValue::find(std::string_view key) const {
    const Dictionary* dictionary = as<Dictionary>();
    if (dictionary == nullptr) return nullptr;
    auto found = std::lower_bound(dictionary->begin(), dictionary->end(), key,
                                  [](const auto& entry, std::string_view k) { return entry.first < k; });
    if (found == dictionary->end() || found->first != key) return nullptr;
    return &found->second;
}

bool operator==(const PropertyListValue& a, const PropertyListValue& b) {
    // Integer 1 and real 1.0 differ here; past this check the as calls on b cannot give null.
    if (a.storage_.index() != b.storage_.index()) return false;
    if (const double* x = a.as<double>()) {
        const double y = *b.as<double>();
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    if (const auto* x = a.as<PropertyListValue::Date>()) {
        const double y = b.as<PropertyListValue::Date>()->seconds;
        return (std::isnan(x->seconds) && std::isnan(y)) || x->seconds == y;
    }
    // Containers compare their elements through this operator, so NaN matches NaN inside them too.
    return a.storage_ == b.storage_;
}
