// Writes a property list as XML text in the layout of python3's plistlib (and of Apple's writer): the
// XML declaration and the PropertyList-1.0 DOCTYPE, one element per line indented by tabs, dictionary
// keys in ascending byte order, base64 data wrapped to 76 columns, reals in their shortest round-trip
// form. The text is built with a size limit, so a small value with a huge expansion is refused early
// instead of filling memory.
#pragma once

#include "PropertyListValue.hpp"

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

class PropertyListWriter {
public:
    class Error : public std::runtime_error {
    public:
        enum class Case {
            // The text would pass the limit.
            tooLarge,
            // XML 1.0 cannot carry the value: a control character or a non-character in a text, text that
            // is not UTF-8, or a date outside the years 1 to 9999.
            notRepresentable,
        };
        Error(Case value, const std::string& sentence) : std::runtime_error(sentence), value_(value) {}
        Case value() const { return value_; }

    private:
        Case value_;
    };

    // The whole document. Throws Error; nothing is returned then.
    static std::string xml(const PropertyListValue& value, size_t limit = std::numeric_limits<size_t>::max());

    // A real in the text form this writer uses ("0.1", "1e+16", "nan", "inf", "-inf"), and a date in
    // its ISO 8601 form ("2001-01-01T00:00:00Z", whole seconds); shared with callers that show values.
    // dateText throws Error notRepresentable outside the years 1 to 9999.
    static std::string realText(double value);
    static std::string dateText(PropertyListValue::Date date);
};
