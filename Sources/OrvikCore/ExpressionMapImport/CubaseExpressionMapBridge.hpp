// Turns a Cubase expression map into the articulation-set XML property list in which every imported
// bank travels to the tablet. Only slots the tablet can play as bank buttons survive: a named slot whose
// remote trigger is a note-on with a note from 0 to 127. Keeps nothing between calls.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace CubaseExpressionMapBridge {

class ImportError : public std::runtime_error {
public:
    enum class Case { invalidXML, missingInstrumentMap, noPlayableSlots, unsupportedTrigger };
    explicit ImportError(Case value);
    Case value() const { return value_; }
    bool operator==(Case other) const { return value_ == other; }

private:
    Case value_;
};

struct CubaseSlot {
    // Exactly as written in the file, not trimmed.
    std::string name;
    // The remote trigger's MIDI status byte; 144 without a trigger or without a status.
    int64_t remoteStatus = 144;
    // The remote trigger's note; -1 without a trigger or without a data byte.
    int64_t remoteNote = -1;
    friend bool operator==(const CubaseSlot&, const CubaseSlot&) = default;
};

// The articulation-set property list ("Name", "Articulations", "Switches") as XML text. The map's name,
// trimmed, or fallbackName (the file's name without its extension) when that is empty. Throws
// ImportError.
std::string plistXML(std::string_view data, std::string_view fallbackName);

} // namespace CubaseExpressionMapBridge
