// Any bytes must either read as a binary property list whose XML text, read back and written again, is
// the same text, or fail with the reader's or writer's error; shared references, cycles and deep nesting
// must stay within the limits given, never exhaust memory or the stack.
#include "PropertyListReader.hpp"
#include "PropertyListWriter.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const PropertyListReader::Limits limits{64, 1 << 20};
    try {
        PropertyListValue value = PropertyListReader::readBinary(bytes, limits);
        std::string xml = PropertyListWriter::xml(value, 1 << 22);
        if (PropertyListWriter::xml(PropertyListReader::readXml(xml, {64, 1 << 22})) != xml) std::abort();
    } catch (const PropertyListReader::Error&) {
    } catch (const PropertyListWriter::Error&) {
    }
    return 0;
}
