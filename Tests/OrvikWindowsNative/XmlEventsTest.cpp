#include "XmlEvents.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace XmlEventsTestFile {

namespace {

// Writes every event as one line: "<name a=v b=w", ">name", "'text'" (adjacent texts joined).
class Recorder final : public XmlEvents::Delegate {
public:
    void didStartElement(std::string_view name, const std::vector<XmlEvents::Attribute>& attributes) override {
        flush();
        log += "<" + std::string(name);
        for (const auto& attribute : attributes) log += " " + attribute.name + "=" + attribute.value;
        log += "\n";
    }
    void didEndElement(std::string_view name) override {
        flush();
        log += ">" + std::string(name) + "\n";
    }
    void foundCharacters(std::string_view text) override { pending += text; }

    void flush() {
        if (!pending.empty()) log += "'" + pending + "'\n";
        pending.clear();
    }

    std::string log;
    std::string pending;
};

struct Row {
    const char* name;
    std::string document;
    // The events, or nothing when the document is refused.
    const char* events;
};

std::string repeated(std::string_view part, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

// Nine levels of ten references each: a billion copies of "lol" from under a kilobyte.
std::string billionLaughs() {
    std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level)
        document += "<!ENTITY lol" + std::to_string(level) + " \"" + repeated("&lol" + std::to_string(level - 1) + ";", 10) +
                    "\">\n";
    return document + "]>\n<lolz>&lol9;</lolz>";
}

template <size_t n> void check(const Row (&rows)[n]) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        std::string fault = XmlEvents::parse(row.document, recorder);
        recorder.flush();
        if (row.events == nullptr) {
            EXPECT_FALSE(fault.empty());
            if (!fault.empty()) {
                EXPECT_EQ(fault.back(), '.') << fault;
            }
        } else {
            EXPECT_EQ(fault, "");
            EXPECT_EQ(recorder.log, row.events);
        }
    }
}

} // namespace

TEST(XmlEvents, ReportsTheSameEventsAndRefusalsOnBothBuilds) {
    const Row rows[] = {
        {"elements, attributes and text", "<a x=\"1\" y='two'>hi<b/>there</a>", "<a x=1 y=two\n'hi'\n<b\n>b\n'there'\n>a\n"},
        // XmlLite reports no end for an empty element; the adapter adds it.
        {"empty element gives start and end", "<r><e k=\"v\"/></r>", "<r\n<e k=v\n>e\n>r\n"},
        {"empty root", "<r/>", "<r\n>r\n"},
        {"white space inside the root is text, outside is not", "\n <r>\n <a/>\n</r>\n ", "<r\n'\n '\n<a\n>a\n'\n'\n>r\n"},
        {"predefined and numeric references", "<r v=\"&lt;&amp;&quot;\">&#233;&gt;</r>", "<r v=<&\"\n'\xC3\xA9>'\n>r\n"},
        {"characters beyond the BMP", "<r v=\"\xF0\x9F\x8E\xBB\">\xF0\x9F\x8E\xBB</r>",
         "<r v=\xF0\x9F\x8E\xBB\n'\xF0\x9F\x8E\xBB'\n>r\n"},
        {"CDATA is text", "<r><![CDATA[<not> & markup]]></r>", "<r\n'<not> & markup'\n>r\n"},
        {"comments and processing instructions are skipped", "<?xml version=\"1.0\"?><!--c--><r><?pi x?>a<!--d-->b</r>",
         "<r\n'ab'\n>r\n"},
        {"names keep case and prefixes", "<Obj Class=\"PSoundSlot\" xmlns:q=\"u\" q:n=\"1\"/>",
         "<Obj Class=PSoundSlot xmlns:q=u q:n=1\n>Obj\n"},
        {"spaces and punctuation in values survive", "<s value=\"Sustain Dynamic + Reactive (XF) -- p-F!\"/>",
         "<s value=Sustain Dynamic + Reactive (XF) -- p-F!\n>s\n"},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF<r>\xC3\xBC</r>", "<r\n'\xC3\xBC'\n>r\n"},
        // XmlLite refuses any DOCTYPE unless told to parse it: property lists always carry one.
        {"external DTD subset is accepted, not fetched",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><true/></plist>",
         "<plist version=1.0\n<true\n>true\n>plist\n"},

        {"empty document", "", nullptr},
        {"white space only", "  \n", nullptr},
        // XmlLite ends without an error inside an unclosed root; the adapter refuses it.
        {"unclosed root", "<r><a/>", nullptr},
        {"unclosed child", "<r><a>", nullptr},
        {"mismatched end tag", "<r></s>", nullptr},
        {"two roots", "<r/><s/>", nullptr},
        {"text after the root", "<r/>x", nullptr},
        {"duplicate attribute", "<r a=\"1\" a=\"2\"/>", nullptr},
        {"unquoted attribute", "<r a=1/>", nullptr},
        {"external entity is never resolved",
         "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>&e;</r>", nullptr},
        {"entity expansion beyond the cap", billionLaughs(), nullptr},
        {"bytes that are not UTF-8", "<r>\xC3\x28</r>", nullptr},
    };
    check(rows);
}

// XmlLite's own depth limit of 256 refused what expat read; the reader's delegate sets the limits.
TEST(XmlEvents, ReadsNestingDeeperThanXmlLitesDefaultLimit) {
    std::string document, events;
    for (int i = 0; i < 300; ++i) document += "<e>", events += "<e\n";
    for (int i = 0; i < 300; ++i) document += "</e>", events += ">e\n";
    Recorder recorder;
    EXPECT_EQ(XmlEvents::parse(document, recorder), "");
    EXPECT_EQ(recorder.log, events);
}

// Wine's XmlLite implements no entity declarations (it refuses them as not implemented), expands a
// reference to an undeclared entity or to a control character without complaint, and cuts a character
// reference beyond the BMP to 16 bits; Windows' XmlLite and expat agree on these rows.
TEST(XmlEvents, ReadsEntitiesAndCharacterReferencesAsXmlDefinesThem) {
    Recorder probe;
    if (!XmlEvents::parse("<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", probe).empty())
        GTEST_SKIP() << "this XmlLite (Wine's) implements no entity declarations";
    const Row rows[] = {
        {"internal entity expands", "<!DOCTYPE r [<!ENTITY e \"x&amp;y\">]><r>&e;</r>", "<r\n'x&y'\n>r\n"},
        {"character reference beyond the BMP", "<r>&#x1F3BB;</r>", "<r\n'\xF0\x9F\x8E\xBB'\n>r\n"},
        {"control character reference", "<r>&#1;</r>", nullptr},
        {"undeclared entity", "<r>&nope;</r>", nullptr},
        {"undeclared entity beside an external DTD",
         "<!DOCTYPE plist SYSTEM \"http://example.invalid/x.dtd\"><plist>&nope;</plist>", nullptr},
    };
    check(rows);
}

TEST(XmlEvents, ADelegateThatThrowsStopsReadingAndTheErrorReachesTheCaller) {
    class Stopper final : public XmlEvents::Delegate {
    public:
        void didStartElement(std::string_view name, const std::vector<XmlEvents::Attribute>&) override {
            ++starts;
            if (name == "stop") throw std::runtime_error("stopped");
        }
        void didEndElement(std::string_view) override {}
        void foundCharacters(std::string_view) override {}
        int starts = 0;
    } stopper;
    EXPECT_THROW(XmlEvents::parse("<r><a/><stop/><b/><c/></r>", stopper), std::runtime_error);
    EXPECT_EQ(stopper.starts, 3);
}

} // namespace XmlEventsTestFile
