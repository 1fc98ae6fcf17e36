/*
 * Converts a parsed expression map to property-list text in three steps: drop the slots that
 * cannot become buttons, check the triggers of the rest, then write both output arrays from the
 * same kept slots. Conversion either covers all kept slots or fails with an ImportError.
 */
#include "CubaseExpressionMapBridge.hpp"

#include "CubaseExpressionMapParser.hpp"
#include "PropertyListWriter.hpp"
#include "Unicode/UnicodeText.hpp"

namespace CubaseExpressionMapBridge {

namespace {

const char* describe(ImportError::Case value) {
    switch (value) {
    case ImportError::Case::invalidXML: return "The expression map is not valid XML.";
    case ImportError::Case::missingInstrumentMap: return "The file contains no Cubase InstrumentMap.";
    case ImportError::Case::noPlayableSlots: return "The expression map contains no playable remote-trigger notes.";
    case ImportError::Case::unsupportedTrigger:
        return "This expression map uses a non-note remote trigger. Only note remote triggers can currently "
               "become iPad bank buttons.";
    }
    return "";
}

} // namespace

ImportError::ImportError(Case value) : std::runtime_error(describe(value)), value_(value) {}

std::string plistXML(std::string_view data, std::string_view fallbackName) {
    ParsedCubaseExpressionMap parsed = CubaseExpressionMapParser(data).parse();

    std::vector<const CubaseSlot*> kept;
    for (const CubaseSlot& slot : parsed.slots) {
        if (UnicodeText::trimWhiteSpace(slot.name).empty() || slot.name == "---") continue;
        // Also drops slots without a trigger, whose note is -1.
        if (slot.remoteNote < 0 || slot.remoteNote > 127) continue;
        // Points into parsed.slots, which must stay alive and unchanged until the arrays are
        // built.
        kept.push_back(&slot);
    }
    if (kept.empty()) throw ImportError(ImportError::Case::noPlayableSlots);
    // Runs after the filter, so a dropped slot's trigger cannot fail the map, but one kept slot
    // can. Statuses 144 to 159 are note-on for the 16 MIDI channels; a control change, 176, is
    // refused.
    for (const CubaseSlot* slot : kept)
        if (slot->remoteStatus < 144 || slot->remoteStatus > 159) throw ImportError(ImportError::Case::unsupportedTrigger);

    std::string_view trimmedName = UnicodeText::trimWhiteSpace(parsed.name);
    std::string name(trimmedName.empty() ? fallbackName : trimmedName);

    PropertyListValue::Array articulations, switches;
    int64_t id = 0;
    for (const CubaseSlot* slot : kept) {
        // IDs start at 1 and count kept slots only: if the second of three slots is dropped, the
        // others get 1 and 2. The same ID links an articulation to its switch.
        ++id;
        articulations.push_back(PropertyListValue::Dictionary{
            {"ID", id},
            {"Name", slot->name},
            {"Output", PropertyListValue::Array{PropertyListValue::Dictionary{{"MB1", slot->remoteNote}}}},
        });
        switches.push_back(PropertyListValue::Dictionary{{"ID", id}, {"MB1", slot->remoteNote}});
    }
    return PropertyListWriter::xml(PropertyListValue::Dictionary{
        {"Articulations", std::move(articulations)},
        {"Name", std::move(name)},
        {"Switches", std::move(switches)},
    });
}

} // namespace CubaseExpressionMapBridge
