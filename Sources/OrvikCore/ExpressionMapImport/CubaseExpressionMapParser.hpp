// Reads the parts of a Cubase expression map (the XML of an ".expressionmap" file) that become tablet
// banks: the map's name and every named sound slot with its remote trigger. One parser per document:
// it holds the open objects and members while the platform XML reader walks the document once.
#pragma once

#include "CubaseExpressionMapBridge.hpp"
#include "XmlEvents.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ParsedCubaseExpressionMap {
    // "" when the document gives none.
    std::string name;
    // Every named slot, in the order in which the slots' elements end.
    std::vector<CubaseExpressionMapBridge::CubaseSlot> slots;
};

class CubaseExpressionMapParser final : public XmlEvents::Delegate {
public:
    explicit CubaseExpressionMapParser(std::string_view data) : data_(data) {}

    // Throws CubaseExpressionMapBridge::ImportError invalidXML or missingInstrumentMap.
    ParsedCubaseExpressionMap parse();

    void didStartElement(std::string_view name, const std::vector<XmlEvents::Attribute>& attributes) override;
    void didEndElement(std::string_view name) override;
    void foundCharacters(std::string_view) override {}

private:
    struct RemoteTriggerPayload {
        int64_t status = 144;
        int64_t data1 = -1;
    };

    // What a closed "obj" hands to the enclosing one; a remote trigger is the only kind read.
    struct XMLChildPayload {
        RemoteTriggerPayload remoteTrigger;
    };

    struct XMLObjectContext {
        std::string className;
        std::optional<std::string> name;
        std::optional<std::string> slotName;
        std::optional<int64_t> remoteStatus;
        std::optional<int64_t> remoteNote;
        std::vector<XMLChildPayload> children;
    };

    void handleString(const std::vector<XmlEvents::Attribute>& attributes);
    void handleInt(const std::vector<XmlEvents::Attribute>& attributes);
    void appendSlot(const XMLObjectContext& context);
    const std::string* currentMemberName() const;

    std::string_view data_;
    bool didFindInstrumentMap_ = false;
    std::string mapName_;
    std::vector<CubaseExpressionMapBridge::CubaseSlot> slots_;
    std::vector<XMLObjectContext> objectStack_;
    std::vector<std::string> memberStack_;
};
