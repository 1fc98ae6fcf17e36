// One value of a property list, as the XML and binary forms hold it: text, integer, real, boolean, date,
// data, array or dictionary. A plain value; arrays keep their order, dictionaries keep one entry per key
// in ascending byte order of the keys (a later duplicate replaces an earlier one, as Apple's and
// python3's readers do).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class PropertyListValue {
public:
    // Seconds since 2001-01-01 00:00:00 UTC, as both forms count them.
    struct Date {
        double seconds = 0;
        friend bool operator==(const Date&, const Date&) = default;
    };
    using Data = std::vector<uint8_t>;
    using Array = std::vector<PropertyListValue>;
    using Dictionary = std::vector<std::pair<std::string, PropertyListValue>>;
    // Integers from -2^63 to 2^64 - 1: those above 2^63 - 1 are held as unsigned.
    using Storage = std::variant<std::string, int64_t, uint64_t, double, bool, Date, Data, Array, Dictionary>;

    PropertyListValue() : storage_(Dictionary{}) {}
    PropertyListValue(std::string text) : storage_(std::move(text)) {}
    PropertyListValue(const char* text) : storage_(std::string(text)) {}
    PropertyListValue(int64_t integer) : storage_(integer) {}
    PropertyListValue(int integer) : storage_(int64_t{integer}) {}
    PropertyListValue(uint64_t integer);
    PropertyListValue(double real) : storage_(real) {}
    PropertyListValue(bool flag) : storage_(flag) {}
    PropertyListValue(Date date) : storage_(date) {}
    PropertyListValue(Data data) : storage_(std::move(data)) {}
    PropertyListValue(Array array) : storage_(std::move(array)) {}
    // Sorts the entries by key; for a repeated key the last one stays.
    PropertyListValue(Dictionary dictionary);

    const Storage& storage() const { return storage_; }
    template <typename T> const T* as() const { return std::get_if<T>(&storage_); }

    // The entry of a dictionary under the key; nothing for another kind of value or a missing key.
    const PropertyListValue* find(std::string_view key) const;

    // Equal kinds and contents; reals compare as numbers (NaN equals NaN here, so a value read twice is
    // equal to itself).
    friend bool operator==(const PropertyListValue& a, const PropertyListValue& b);

private:
    Storage storage_;
};
