// Reads a property list in either form: binary ("bplist00") or XML (through the platform XML reader).
// Bounded: nesting deeper than the depth limit is refused, a binary object that contains itself is
// refused, and reading stops once the values read would need more XML text than the size budget
// allows, since shared references let a few hundred binary bytes stand for gigabytes of XML.
#pragma once

#include "PropertyListValue.hpp"

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

class PropertyListReader {
public:
    struct Limits {
        // Containers within containers; real property lists nest a handful deep.
        size_t depth = 512;
        // The least number of bytes the values read would take as XML text (PropertyListWriter), summed
        // over every place a value appears.
        size_t xmlBytes = std::numeric_limits<size_t>::max();
    };

    class Error : public std::runtime_error {
    public:
        enum class Case { malformed, tooDeep, referenceCycle, tooLarge };
        Error(Case value, const std::string& sentence) : std::runtime_error(sentence), value_(value) {}
        Case value() const { return value_; }

    private:
        Case value_;
    };

    // Detects the form by the "bplist00" signature. Throws Error.
    static PropertyListValue read(std::string_view bytes, const Limits& limits);
    static PropertyListValue readBinary(std::string_view bytes, const Limits& limits);
    static PropertyListValue readXml(std::string_view text, const Limits& limits);
    // With the default limits.
    static PropertyListValue read(std::string_view bytes);
};
