/*
 * Checks the conversion of Cubase expression maps into property lists, first on small hand-made
 * maps and then on a corpus of real ones. Slot values become XML through slotXml and mapXml, pass
 * through CubaseExpressionMapBridge::plistXML and return through readBack, which compares the
 * parallel Articulations and Switches arrays before a test looks at names and notes. Refusals are
 * compared by their case. For the corpus, the expected articulations come from
 * ExpressionMapCorpus, which scans the same text.
 */
#include "CubaseExpressionMapBridge.hpp"
#include "CubaseExpressionMapParser.hpp"
#include "ExpressionMapCorpus.hpp"
#include "Files.hpp"
#include "PropertyListReader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace CubaseExpressionMapBridgeTestFile {

namespace {

using ImportError = CubaseExpressionMapBridge::ImportError;
using Case = ImportError::Case;

// Kept as UTF-8 text and turned into a path with Files::pathFromUtf8, because on Windows a path
// built straight from a std::string is read in the system code page.
const std::string corpusFolder = std::string(ORVIK_TEST_DATA_DIR) + "/ExpressionMaps";

// One slot of a hand-made map: its name element (nothing for none), and its remote trigger's ints.
struct Slot {
    // Values are held as text so that a row can contain what no int could, such as "24.0" or "
    // 24". They are written into the XML unescaped, so a name must already carry its entities.
    std::optional<std::string> name;
    // Leaving this field out of a row gives 144; only an explicit std::nullopt omits the element.
    std::optional<std::string> status = "144";
    std::optional<std::string> data1;
    // When false, the whole remote object is left out, and status and data1 have no effect.
    bool trigger = true;
};

std::string slotXml(const Slot& slot) {
    std::string xml = "<obj class=\"PSoundSlot\" ID=\"1\"><int name=\"color\" value=\"0\"/>";
    if (slot.trigger) {
        xml += "<obj class=\"PSlotThruTrigger\" name=\"remote\" ID=\"2\">";
        if (slot.status) xml += "<int name=\"status\" value=\"" + *slot.status + "\"/>";
        if (slot.data1) xml += "<int name=\"data1\" value=\"" + *slot.data1 + "\"/>";
        xml += "</obj>";
    }
    // This key is a decoy: a parser that took ints from outside the remote trigger would report
    // note 5 for slots that have none.
    xml += "<obj class=\"PSlotMidiAction\" name=\"action\" ID=\"3\"><int name=\"key\" value=\"5\"/></obj>";
    // The name follows the trigger, so the parser must hold on to the note until the slot's
    // element ends.
    if (slot.name) xml += "<member name=\"name\"><string name=\"s\" value=\"" + *slot.name + "\" wide=\"true\"/></member>";
    return xml + "</obj>";
}

// The map's name is a string called "name" directly under the root, while a slot's name is a
// string called "s" inside a member called "name". The parser has to keep the two apart, and
// std::nullopt leaves the map's one out.
std::string mapXml(const std::vector<Slot>& slots, std::optional<std::string> name = "Strings Map") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<InstrumentMap>";
    if (name) xml += "<string name=\"name\" value=\"" + *name + "\" wide=\"true\"/>";
    xml += "<member name=\"slots\"><int name=\"ownership\" value=\"1\"/><list name=\"obj\" type=\"obj\">";
    for (const Slot& slot : slots) xml += slotXml(slot);
    return xml + "</list></member></InstrumentMap>";
}

using Articulation = ExpressionMapCorpus::Articulation;

struct Converted {
    std::string name;
    std::vector<Articulation> articulations;
};

// Reads the produced property list back and checks that IDs, outputs and switches agree.
Converted readBack(const std::string& xml) {
    PropertyListValue plist = PropertyListReader::read(xml);
    Converted out;
    out.name = *plist.find("Name")->as<std::string>();
    // Both references point into plist, which therefore has to outlive the loop.
    const auto& articulations = *plist.find("Articulations")->as<PropertyListValue::Array>();
    const auto& switches = *plist.find("Switches")->as<PropertyListValue::Array>();
    // This check does not stop the function, so the loop reads switches with at(), which throws if
    // that array is the shorter one.
    EXPECT_EQ(articulations.size(), switches.size());
    for (size_t i = 0; i < articulations.size(); ++i) {
        const PropertyListValue& entry = articulations[i];
        int64_t note = *entry.find("Output")->as<PropertyListValue::Array>()->at(0).find("MB1")->as<int64_t>();
        // IDs count from 1 over the articulations that were kept, so a dropped slot leaves no gap.
        EXPECT_EQ(*entry.find("ID")->as<int64_t>(), static_cast<int64_t>(i + 1));
        EXPECT_EQ(*switches.at(i).find("ID")->as<int64_t>(), static_cast<int64_t>(i + 1));
        EXPECT_EQ(*switches.at(i).find("MB1")->as<int64_t>(), note);
        out.articulations.push_back({*entry.find("Name")->as<std::string>(), note});
    }
    return out;
}

} // namespace

// Notes from 0 to 127 and statuses from 144 to 159, note-on for channels 1 to 16, are kept. With
// notes 24, -1 and 26 the middle slot is dropped and the third gets ID 2. An int may carry a plus
// sign, so "+24" gives 24, but " 24" leaves the note unset and drops the slot.
TEST(CubaseExpressionMapBridge, KeepsNamedSlotsWithANoteOnRemoteTrigger) {
    struct Row {
        const char* name;
        std::vector<Slot> slots;
        std::vector<Articulation> expected;
    } rows[] = {
        {"trigger without status counts as note-on, channel 1", {{"Legato", std::nullopt, "24"}}, {{"Legato", 24}}},
        {"note-on on channel 16", {{"Pizz", "159", "0"}}, {{"Pizz", 0}}},
        {"note 127", {{"Spicc", "144", "127"}}, {{"Spicc", 127}}},
        {"second of three dropped: IDs 1 and 2",
         {{"Long", "144", "24"}, {"No key", "144", "-1"}, {"Short", "144", "26"}},
         {{"Long", 24}, {"Short", 26}}},
        {"two slots with the same note", {{"A", "144", "30"}, {"B", "144", "30"}}, {{"A", 30}, {"B", 30}}},
        {"\"---\" is dropped, \" --- \" survives with its spaces", {{"---", "144", "1"}, {" --- ", "144", "2"}},
         {{" --- ", 2}}},
        {"blank and unnamed slots are dropped", {{"  ", "144", "1"}, {std::nullopt, "144", "2"}, {"Trem", "144", "3"}},
         {{"Trem", 3}}},
        {"names keep spaces, punctuation and escapes",
         {{"Sustain Dynamic + Reactive (XF) &amp; &quot;p-F&quot; \xC3\xBC", "144", "40"}},
         {{"Sustain Dynamic + Reactive (XF) & \"p-F\" \xC3\xBC", 40}}},
        // An unusable note drops the slot before its trigger kind is looked at.
        {"controller trigger without a usable note is dropped", {{"CC", "176", "128"}, {"Leg", "144", "5"}}, {{"Leg", 5}}},
        {"an int with a decimal point or a leading space sets nothing",
         {{"Dot", "144", "24.0"}, {"Space", "144", " 24"}, {"Plus", "144", "+24"}}, {{"Plus", 24}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Converted converted = readBack(CubaseExpressionMapBridge::plistXML(mapXml(row.slots), "Fallback"));
        // The fallback name must not show up here, since each of these maps has a name of its own.
        EXPECT_EQ(converted.name, "Strings Map");
        EXPECT_EQ(converted.articulations, row.expected);
    }
}

// One slot with a usable note but a trigger of another kind refuses the whole map, even next to a
// good slot: status 176 with note 1 fails, whereas 176 with note 128 was merely dropped in the
// test above. Status 143 lies just below the accepted range.
TEST(CubaseExpressionMapBridge, RefusesWithTheSentenceOfItsCase) {
    struct Row {
        const char* name;
        std::string document;
        Case expected;
    } rows[] = {
        {"empty file", "", Case::invalidXML},
        {"malformed XML", "<InstrumentMap><obj></InstrumentMap>", Case::invalidXML},
        {"unclosed root", "<InstrumentMap><member name=\"slots\">", Case::invalidXML},
        {"well-formed without InstrumentMap", "<plist><dict/></plist>", Case::missingInstrumentMap},
        {"no slots", mapXml({}), Case::noPlayableSlots},
        {"only slots without a remote trigger", mapXml({{"A", "144", std::nullopt, false}}), Case::noPlayableSlots},
        {"only unset notes", mapXml({{"A", "144", "-1"}, {"B", "144", "128"}}), Case::noPlayableSlots},
        {"trigger nested in another object is not found",
         "<InstrumentMap><obj class=\"PSoundSlot\"><obj class=\"Wrapper\"><obj class=\"PSlotThruTrigger\" "
         "name=\"remote\"><int name=\"data1\" value=\"5\"/></obj></obj><member name=\"name\"><string name=\"s\" "
         "value=\"A\"/></member></obj></InstrumentMap>",
         Case::noPlayableSlots},
        {"one controller trigger among note triggers", mapXml({{"A", "144", "24"}, {"CC", "176", "1"}}),
         Case::unsupportedTrigger},
        {"note-off on channel 16", mapXml({{"A", "143", "24"}}), Case::unsupportedTrigger},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            CubaseExpressionMapBridge::plistXML(row.document, "Fallback");
            ADD_FAILURE() << "converted";
        } catch (const ImportError& error) {
            EXPECT_EQ(error.value(), row.expected);
            // Compared with a fresh error of the same case, so the rows need not repeat the
            // sentences; two of them are spelled out after the loop.
            EXPECT_EQ(std::string(error.what()), ImportError(row.expected).what());
        }
    }
    EXPECT_STREQ(ImportError(Case::noPlayableSlots).what(),
                 "The expression map contains no playable remote-trigger notes.");
    EXPECT_STREQ(ImportError(Case::unsupportedTrigger).what(),
                 "This expression map uses a non-note remote trigger. Only note remote triggers can currently become "
                 "iPad bank buttons.");
}

TEST(CubaseExpressionMapBridge, TakesTheFallbackNameForABlankOrMissingMapName) {
    std::vector<Slot> slots = {{"A", "144", "1"}};
    EXPECT_EQ(readBack(CubaseExpressionMapBridge::plistXML(mapXml(slots, "  \n"), "Violins Longs")).name, "Violins Longs");
    EXPECT_EQ(readBack(CubaseExpressionMapBridge::plistXML(mapXml(slots, std::nullopt), "Violins Longs")).name,
              "Violins Longs");
    // The map's name is trimmed, unlike slot names, which keep their outer spaces.
    EXPECT_EQ(readBack(CubaseExpressionMapBridge::plistXML(mapXml(slots, " Celli "), "x")).name, "Celli");
}

// The parser reports slots without filtering them. A missing status reads as 144 and a missing
// data1 as -1, so the second slot is still listed with 176 and -1, although the bridge would not
// keep it.
TEST(CubaseExpressionMapBridge, ParsesSlotsInTheOrderTheirElementsEnd) {
    ParsedCubaseExpressionMap parsed =
        CubaseExpressionMapParser(mapXml({{"One", std::nullopt, "3"}, {"Two", "176", std::nullopt, true}})).parse();
    EXPECT_EQ(parsed.name, "Strings Map");
    ASSERT_EQ(parsed.slots.size(), 2u);
    EXPECT_EQ(parsed.slots[0], (CubaseExpressionMapBridge::CubaseSlot{"One", 144, 3}));
    EXPECT_EQ(parsed.slots[1], (CubaseExpressionMapBridge::CubaseSlot{"Two", 176, -1}));
}

// Every real map as published (all remote notes unset) is read without fault and refused as having no
// playable notes; the same map with remote keys assigned becomes one articulation per named slot, under
// its own name or, when it has none, under the file's name.
TEST(CubaseExpressionMapBridge, ImportsEveryMapOfTheCorpus) {
    std::vector<std::filesystem::path> files = ExpressionMapCorpus::files(Files::pathFromUtf8(corpusFolder));
    // Without a fixed count, an empty or incomplete corpus folder would let the loop pass having
    // tested little or nothing.
    ASSERT_EQ(files.size(), 168u);
    for (const auto& path : files) {
        std::string fileName = Files::utf8FromPath(path.filename());
        SCOPED_TRACE(fileName);
        std::string text = Files::read(path);
        std::string stem = Files::utf8FromPath(path.stem());
        try {
            CubaseExpressionMapBridge::plistXML(text, stem);
            ADD_FAILURE() << "a published map converted";
        } catch (const ImportError& error) {
            EXPECT_EQ(error.value(), Case::noPlayableSlots);
        }

        ExpressionMapCorpus::Scanned scanned = ExpressionMapCorpus::scan(text);
        std::vector<Articulation> expected = ExpressionMapCorpus::playable(scanned);
        std::optional<std::string> filled = ExpressionMapCorpus::withRemoteNotes(text);
        ASSERT_TRUE(filled.has_value());
        std::string assigned = *filled;
        // Assigning notes does not help a map in which no slot counts as playable, so it must
        // still be refused, and there is nothing to read back.
        if (expected.empty()) {
            EXPECT_THROW(CubaseExpressionMapBridge::plistXML(assigned, stem), ImportError);
            continue;
        }
        Converted converted = readBack(CubaseExpressionMapBridge::plistXML(assigned, stem));
        EXPECT_EQ(converted.articulations, expected);
        EXPECT_EQ(converted.name, scanned.mapName.empty() ? stem : scanned.mapName);

        // The same map is converted once more with its name blanked, to show that the file's stem
        // takes over whatever the map was called.
        std::string unnamed = assigned;
        const std::string lead = "<string name=\"name\" value=\"" + scanned.mapName + "\"";
        // The scanned name must occur in the text exactly as written in lead. If it does not, find
        // returns npos and replace throws std::out_of_range, so the test fails instead of
        // converting an unchanged map.
        unnamed.replace(unnamed.find(lead), lead.size(), "<string name=\"name\" value=\" \"");
        EXPECT_EQ(readBack(CubaseExpressionMapBridge::plistXML(unnamed, stem)).name, stem);
    }
}

} // namespace CubaseExpressionMapBridgeTestFile
