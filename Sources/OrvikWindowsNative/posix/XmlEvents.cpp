#include "XmlEvents.hpp"

// Debian builds expat with DTD support; the header declares its entity limits only under this name.
#define XML_DTD 1
#include <expat.h>

#include <climits>
#include <exception>

namespace {

// Internal entities may grow the text at most this many times over the document, and only once the
// expansion passes the threshold; real documents declare no entities at all.
constexpr float maximumAmplification = 16.0f;
constexpr unsigned long long amplificationThreshold = 1u << 20;

struct Session {
    XML_Parser parser = nullptr;
    XmlEvents::Delegate* delegate = nullptr;
    std::exception_ptr thrown;
    std::string refusal;
    std::vector<XmlEvents::Attribute> attributes;

    void stop(std::string reason) {
        if (refusal.empty()) refusal = std::move(reason);
        XML_StopParser(parser, XML_FALSE);
    }
};

Session& session(void* data) { return *static_cast<Session*>(data); }

void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Session& s = session(data);
    if (s.thrown || !s.refusal.empty()) return;
    try {
        s.attributes.clear();
        for (const XML_Char** pair = attributes; pair[0] != nullptr; pair += 2)
            s.attributes.push_back({pair[0], pair[1]});
        s.delegate->didStartElement(name, s.attributes);
    } catch (...) {
        s.thrown = std::current_exception();
        XML_StopParser(s.parser, XML_FALSE);
    }
}

void onEnd(void* data, const XML_Char* name) {
    Session& s = session(data);
    if (s.thrown || !s.refusal.empty()) return;
    try {
        s.delegate->didEndElement(name);
    } catch (...) {
        s.thrown = std::current_exception();
        XML_StopParser(s.parser, XML_FALSE);
    }
}

void onCharacters(void* data, const XML_Char* text, int length) {
    Session& s = session(data);
    if (s.thrown || !s.refusal.empty()) return;
    try {
        s.delegate->foundCharacters(std::string_view(text, static_cast<size_t>(length)));
    } catch (...) {
        s.thrown = std::current_exception();
        XML_StopParser(s.parser, XML_FALSE);
    }
}

// Expat never fetches an external entity by itself, but it would pass a reference to one by silently;
// a document that declares one is refused instead, as on Windows.
void onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char* systemId, const XML_Char*, const XML_Char*) {
    if (systemId != nullptr) session(data).stop("The XML document declares an external entity.");
}

// Without an external DTD read, expat skips a reference to an entity it does not know; XmlLite refuses it.
void onSkippedEntity(void* data, const XML_Char*, int) {
    session(data).stop("The XML document refers to an undeclared entity.");
}

} // namespace

namespace XmlEvents {

std::string parse(std::string_view document, Delegate& delegate) {
    if (document.size() > static_cast<size_t>(INT_MAX)) return "The XML document is too large.";
    Session s;
    s.delegate = &delegate;
    s.parser = XML_ParserCreate(nullptr);
    if (s.parser == nullptr) return "The XML reader could not be created.";
    XML_SetUserData(s.parser, &s);
    XML_SetElementHandler(s.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(s.parser, onCharacters);
    XML_SetEntityDeclHandler(s.parser, onEntityDeclaration);
    XML_SetSkippedEntityHandler(s.parser, onSkippedEntity);
    XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(s.parser, maximumAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(s.parser, amplificationThreshold);

    XML_Status status = XML_Parse(s.parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
    std::string result;
    if (s.thrown) {
        XML_ParserFree(s.parser);
        std::rethrow_exception(s.thrown);
    }
    if (!s.refusal.empty()) {
        result = s.refusal;
    } else if (status != XML_STATUS_OK) {
        XML_Error code = XML_GetErrorCode(s.parser);
        if (code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH) {
            result = "The XML document expands its entities beyond the limit.";
        } else {
            result = "The XML document is not well-formed at line " +
                     std::to_string(XML_GetCurrentLineNumber(s.parser)) + ": " + XML_ErrorString(code) + ".";
        }
    }
    XML_ParserFree(s.parser);
    return result;
}

} // namespace XmlEvents
