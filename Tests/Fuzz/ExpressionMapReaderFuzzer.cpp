// Any bytes must either convert to an articulation-set property list that our reader reads back as a
// dictionary with the map's name, or fail with one of the reader's four errors; never crash, hang or
// grow without bound.
#include "CubaseExpressionMapBridge.hpp"
#include "PropertyListReader.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view document(reinterpret_cast<const char*>(data), size);
    try {
        std::string xml = CubaseExpressionMapBridge::plistXML(document, "Fuzz");
        PropertyListValue plist = PropertyListReader::read(xml);
        if (plist.find("Name") == nullptr || plist.find("Articulations") == nullptr) std::abort();
    } catch (const CubaseExpressionMapBridge::ImportError&) {
    }
    return 0;
}
