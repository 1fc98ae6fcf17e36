// Event-driven XML reading over a whole document in memory: expat on Linux, the system's XmlLite on
// Windows, with the same events and the same refusals on both. Element and attribute names come as
// written (qualified names, no namespace processing); texts come as UTF-8. Character data may arrive in
// several pieces. A DOCTYPE is accepted, external entities are never resolved (a document that declares
// one is refused), and the expansion of internal entities is capped, so a few hundred bytes cannot grow
// into gigabytes of text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace XmlEvents {

struct Attribute {
    std::string name;
    std::string value;
};

// What the reader reports, in document order. An empty element gives a start and an end. A delegate may
// throw: reading stops at once and the exception reaches the caller of parse.
class Delegate {
public:
    virtual void didStartElement(std::string_view name, const std::vector<Attribute>& attributes) = 0;
    virtual void didEndElement(std::string_view name) = 0;
    virtual void foundCharacters(std::string_view text) = 0;

protected:
    ~Delegate() = default;
};

// Reads the whole document. Returns an empty text when it is well-formed to its end, else one sentence
// naming the fault (malformed markup, an unclosed element, an external entity, too much entity
// expansion, no root element); events already delivered stay delivered.
std::string parse(std::string_view document, Delegate& delegate);

} // namespace XmlEvents
