/*
 * Turns the XML events of an expression map into a map name and a list of slots. Two stacks, one
 * of open obj elements and one of open member elements, tell a string or int element what it
 * belongs to. Values gather on the innermost open object; when that object closes it becomes a
 * slot or is handed to the object around it, so a trigger reaches its slot before the slot itself
 * closes.
 */
#include "CubaseExpressionMapParser.hpp"

#include <charconv>

namespace {

using ImportError = CubaseExpressionMapBridge::ImportError;

// The result points into the given list, so it must not outlive the event that delivered the
// attributes. Null means absent, which differs from an empty value.
const std::string* attribute(const std::vector<XmlEvents::Attribute>& attributes, std::string_view name) {
    for (const auto& entry : attributes)
        if (entry.name == name) return &entry.value;
    return nullptr;
}

// An optional sign, then digits and nothing else, within 64 bits.
std::optional<int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The unsigned conversion takes no sign of its own, so "+-5" fails here, as does "12a", where
    // reading stops before the end.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive: 9223372036854775808 is accepted
        // with a minus and refused without.
        if (magnitude > uint64_t{1} << 63) return std::nullopt;
        // Subtracting while still unsigned wraps instead of overflowing: "-5" becomes 2^64 - 5,
        // which converts to -5, and the lowest 64-bit value works too.
        return static_cast<int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

} // namespace

ParsedCubaseExpressionMap CubaseExpressionMapParser::parse() {
    // The XML check comes first, so a document that breaks off halfway is invalid XML even if its
    // InstrumentMap was already seen.
    if (!XmlEvents::parse(data_, *this).empty()) throw ImportError(ImportError::Case::invalidXML);
    if (!didFindInstrumentMap_) throw ImportError(ImportError::Case::missingInstrumentMap);
    return ParsedCubaseExpressionMap{mapName_, slots_};
}

const std::string* CubaseExpressionMapParser::currentMemberName() const {
    return memberStack_.empty() ? nullptr : &memberStack_.back();
}

void CubaseExpressionMapParser::didStartElement(std::string_view name,
                                                const std::vector<XmlEvents::Attribute>& attributes) {
    if (name == "InstrumentMap") {
        didFindInstrumentMap_ = true;
    } else if (name == "member") {
        const std::string* memberName = attribute(attributes, "name");
        // A member without a name still pushes an entry, because its end tag pops one; skipping it
        // would remove the name of an outer member.
        memberStack_.push_back(memberName != nullptr ? *memberName : std::string());
    } else if (name == "obj") {
        XMLObjectContext context;
        if (const std::string* className = attribute(attributes, "class")) context.className = *className;
        if (const std::string* objectName = attribute(attributes, "name")) context.name = *objectName;
        objectStack_.push_back(std::move(context));
    } else if (name == "string") {
        handleString(attributes);
    } else if (name == "int") {
        handleInt(attributes);
    }
}

void CubaseExpressionMapParser::handleString(const std::vector<XmlEvents::Attribute>& attributes) {
    const std::string* name = attribute(attributes, "name");
    const std::string* value = attribute(attributes, "value");
    if (name == nullptr || value == nullptr) return;
    // Outside all objects, a string called "name" names the map; a later one replaces an earlier
    // one.
    if (objectStack_.empty()) {
        if (*name == "name") mapName_ = *value;
        return;
    }
    XMLObjectContext& context = objectStack_.back();
    const std::string* member = currentMemberName();
    if (context.className == "PSoundSlot" && member != nullptr && *member == "name" && *name == "s")
        context.slotName = *value;
}

void CubaseExpressionMapParser::handleInt(const std::vector<XmlEvents::Attribute>& attributes) {
    const std::string* name = attribute(attributes, "name");
    const std::string* value = attribute(attributes, "value");
    if (name == nullptr || value == nullptr) return;
    // A value that is not a whole number is dropped without an error, and the trigger then keeps
    // its default for that field.
    std::optional<int64_t> number = decimalInteger(*value);
    if (!number || objectStack_.empty()) return;
    XMLObjectContext& context = objectStack_.back();
    if (context.className != "PSlotThruTrigger" || context.name != "remote") return;
    if (*name == "status") {
        context.remoteStatus = number;
    } else if (*name == "data1") {
        context.remoteNote = number;
    }
}

void CubaseExpressionMapParser::didEndElement(std::string_view name) {
    if (name == "member") {
        if (!memberStack_.empty()) memberStack_.pop_back();
        return;
    }
    if (name != "obj" || objectStack_.empty()) return;
    // The object leaves the stack before it is used, so that back() below is the object that
    // encloses it.
    XMLObjectContext context = std::move(objectStack_.back());
    objectStack_.pop_back();
    if (context.className == "PSoundSlot") {
        appendSlot(context);
    } else if (context.className == "PSlotThruTrigger" && context.name == "remote") {
        if (objectStack_.empty()) return;
        objectStack_.back().children.push_back(
            XMLChildPayload{RemoteTriggerPayload{context.remoteStatus.value_or(144), context.remoteNote.value_or(-1)}});
    }
}

void CubaseExpressionMapParser::appendSlot(const XMLObjectContext& context) {
    if (!context.slotName) return;
    RemoteTriggerPayload trigger;
    // With several remote triggers in one slot, the one that closed first wins.
    if (!context.children.empty()) trigger = context.children.front().remoteTrigger;
    slots_.push_back(CubaseExpressionMapBridge::CubaseSlot{*context.slotName, trigger.status, trigger.data1});
}
