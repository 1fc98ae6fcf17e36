/*
 * Builds the JSON the import preview shows for a bank. The bank function parses the payload's
 * property list again, looks up the few entries it needs and substitutes defaults for absent or
 * wrongly typed ones, so a readable but unusual list still gives a complete object. Notes pass
 * through jsonValue, which converts any property-list value recursively.
 */
#include "ArticulationSetPreview.hpp"

#include "Base64.hpp"
#include "PropertyListReader.hpp"
#include "PropertyListWriter.hpp"

#include <cmath>

namespace ArticulationSetPreview {

// Tries each stored type in turn and recurses into arrays and dictionaries, so the depth of the
// calls follows the nesting of the value.
nlohmann::json jsonValue(const PropertyListValue& value) {
    using Value = PropertyListValue;
    const auto& storage = value.storage();
    if (const auto* text = std::get_if<std::string>(&storage)) return *text;
    if (const auto* integer = std::get_if<int64_t>(&storage)) return *integer;
    if (const auto* large = std::get_if<uint64_t>(&storage)) return *large;
    if (const auto* flag = std::get_if<bool>(&storage)) return *flag;
    if (const auto* real = std::get_if<double>(&storage)) {
        // JSON has no notation for NaN or infinity, and the library would write them as null, so
        // they travel as text.
        if (std::isfinite(*real)) return *real;
        return PropertyListWriter::realText(*real);
    }
    if (const auto* date = std::get_if<Value::Date>(&storage)) {
        try {
            return PropertyListWriter::dateText(*date);
        } catch (const PropertyListWriter::Error&) {
            // Outside the years ISO 8601 writes: the seconds since 2001 that the value holds.
            if (std::isfinite(date->seconds)) return date->seconds;
            return PropertyListWriter::realText(date->seconds);
        }
    }
    if (const auto* data = std::get_if<Value::Data>(&storage)) return Base64::encode(*data);
    if (const auto* array = std::get_if<Value::Array>(&storage)) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : *array) out.push_back(jsonValue(element));
        return out;
    }
    // Whatever reaches this point must be a dictionary, because the pointer is dereferenced
    // unchecked; a new storage type needs its own branch above.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, element] : *value.as<Value::Dictionary>()) out[key] = jsonValue(element);
    return out;
}

nlohmann::json bank(const ArticulationSetImportPayload& payload) {
    PropertyListValue top = PropertyListReader::read(payload.plistXML);
    // A list whose top level is, say, an array is replaced by a default value before the lookups.
    if (top.as<PropertyListValue::Dictionary>() == nullptr) top = PropertyListValue();

    nlohmann::json articulations = nlohmann::json::array();
    const PropertyListValue* list = top.find("Articulations");
    const auto* entries = list != nullptr ? list->as<PropertyListValue::Array>() : nullptr;
    // All or nothing: one entry that is not a dictionary leaves the articulations empty, rather
    // than showing a partial list.
    bool allDictionaries = entries != nullptr && std::all_of(entries->begin(), entries->end(), [](const auto& entry) {
                               return entry.template as<PropertyListValue::Dictionary>() != nullptr;
                           });
    if (allDictionaries) {
        for (const auto& entry : *entries) {
            const PropertyListValue* name = entry.find("Name");
            const std::string* nameText = name != nullptr ? name->as<std::string>() : nullptr;
            // The note stays 0 unless the first output has an "MB1"; later outputs are not looked
            // at. It takes the JSON type of the stored value, so the front end may receive
            // something other than an integer.
            nlohmann::json note = 0;
            const PropertyListValue* output = entry.find("Output");
            const auto* outputs = output != nullptr ? output->as<PropertyListValue::Array>() : nullptr;
            if (outputs != nullptr && !outputs->empty())
                if (const PropertyListValue* mb1 = outputs->front().find("MB1")) note = jsonValue(*mb1);
            articulations.push_back({{"name", nameText != nullptr ? *nameText : "Articulation"}, {"note", note}});
        }
    }
    const PropertyListValue* name = top.find("Name");
    const std::string* nameText = name != nullptr ? name->as<std::string>() : nullptr;
    // The payload's file name stands in for a missing or non-text "Name". Section and group come
    // from the payload, not from the property list.
    return {{"name", nameText != nullptr ? *nameText : payload.fileName},
            {"section", payload.inferredSectionName.value_or("Other")},
            {"group", payload.inferredGroupName.value_or("")},
            {"articulations", std::move(articulations)}};
}

} // namespace ArticulationSetPreview
