// Small import inputs written by tests: a one-slot expression map and a property-list text of an exact
// size.
#pragma once

#include <string>

// A map with one slot whose remote trigger is a note-on of the given note, and no map name of its own.
inline std::string oneSlotExpressionMap(const std::string& slotName, int note) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<InstrumentMap><member name=\"slots\"><list name=\"obj\">"
           "<obj class=\"PSoundSlot\"><obj class=\"PSlotThruTrigger\" name=\"remote\"><int name=\"status\" "
           "value=\"144\"/><int name=\"data1\" value=\"" +
           std::to_string(note) + "\"/></obj><member name=\"name\"><string name=\"s\" value=\"" + slotName +
           "\"/></member></obj></list></member></InstrumentMap>";
}

// A property list holding one text, exactly `size` bytes long (at least 32).
inline std::string plistOfSize(size_t size) {
    std::string head = "<plist><string>", tail = "</string></plist>";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}
