// Re-writes a property list that is not UTF-8 text (in practice a binary one) as XML text for the
// tablet, within the import's size limits. The binary form can share one object among many places, so a
// few hundred bytes may stand for gigabytes of XML: reading stops as soon as the text would pass the
// smaller of the per-file limit and what is left of the batch's limit, nesting is capped and an object
// that contains itself is refused.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace PropertyListXmlConversion {

class Error : public std::runtime_error {
public:
    enum class Case {
        // "An expression map exceeds the 4 MB import limit."
        fileTooLarge,
        // "Import up to 256 maps and 32 MB at a time."
        batchTooLarge,
        // "<file> could not be converted to a readable XML property list."
        notConvertible,
    };
    Error(Case value, const std::string& sentence) : std::runtime_error(sentence), value_(value) {}
    Case value() const { return value_; }

private:
    Case value_;
};

inline constexpr size_t fileLimit = 4194304;
inline constexpr size_t batchLimit = 33554432;
inline constexpr size_t depthLimit = 512;

// The XML text of the property list in bytes. fileName names the file in the conversion error;
// remainingBatch is what the batch may still take. Throws Error, or PropertyListReader::Error (malformed)
// for bytes that are no property list.
std::string xmlText(std::string_view bytes, std::string_view fileName, size_t remainingBatch = batchLimit);

} // namespace PropertyListXmlConversion
