#include "PropertyListXmlConversion.hpp"

#include "PropertyListReader.hpp"
#include "PropertyListWriter.hpp"

#include <algorithm>

namespace PropertyListXmlConversion {

namespace {

[[noreturn]] void tooLarge(size_t remainingBatch) {
    // Past what the batch may still take, the text is the import preview's, whose total this is: the
    // planner's own batch text speaks of the files' sizes, all of which were within it.
    if (remainingBatch < fileLimit)
        throw Error(Error::Case::batchTooLarge, "Import up to 256 maps and 32 MB at a time.");
    throw Error(Error::Case::fileTooLarge, "An expression map exceeds the 4 MB import limit.");
}

[[noreturn]] void notConvertible(std::string_view fileName) {
    throw Error(Error::Case::notConvertible,
                std::string(fileName) + " could not be converted to a readable XML property list.");
}

} // namespace

std::string xmlText(std::string_view bytes, std::string_view fileName, size_t remainingBatch) {
    size_t limit = std::min(fileLimit, remainingBatch);
    PropertyListValue value;
    try {
        value = PropertyListReader::read(bytes, PropertyListReader::Limits{depthLimit, limit});
    } catch (const PropertyListReader::Error& error) {
        switch (error.value()) {
        case PropertyListReader::Error::Case::tooLarge: tooLarge(remainingBatch);
        case PropertyListReader::Error::Case::tooDeep:
        case PropertyListReader::Error::Case::referenceCycle: notConvertible(fileName);
        case PropertyListReader::Error::Case::malformed: throw;
        }
        throw;
    }
    try {
        return PropertyListWriter::xml(value, limit);
    } catch (const PropertyListWriter::Error& error) {
        if (error.value() == PropertyListWriter::Error::Case::tooLarge) tooLarge(remainingBatch);
        notConvertible(fileName);
    }
}

} // namespace PropertyListXmlConversion
