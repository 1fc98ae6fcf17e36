// What the import preview shows of one bank: its name, section, group and articulations with their notes,
// read back from the payload's property-list text, as a JSON object for the front end.
#pragma once

#include "ArticulationSetImportPayload.hpp"
#include "PropertyListValue.hpp"

#include <nlohmann/json.hpp>

namespace ArticulationSetPreview {

// {"name", "section", "group", "articulations": [{"name", "note"}]}. Throws PropertyListReader::Error
// when the text is not a readable property list.
nlohmann::json bank(const ArticulationSetImportPayload& payload);

// A property-list value as JSON can carry it: integers, finite reals, texts, booleans, arrays and
// dictionaries as they are; a non-finite real as its text ("nan", "inf", "-inf"), a date as its ISO 8601
// text, data as base64 text.
nlohmann::json jsonValue(const PropertyListValue& value);

} // namespace ArticulationSetPreview
