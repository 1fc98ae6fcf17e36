// The window evidence records: strict decoding of the inventory JSON, encoding in field order, window
// keys and the probe's assessment.
#include "WindowsProjectEvidence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace WindowsProjectEvidenceTestFile {

namespace {

using nlohmann::json;

// A window as the inventory writes it, extra keys included.
json inventoryWindow(const std::string& handle = "0x1a0", bool foreground = true) {
    // The text is pieced together from raw strings, so a doubled backslash in it is a JSON escape
    // and executable decodes with single ones. The keys parent, topLevel, help, legacyValue and
    // legacyDescription have no field in the records, and confirmedProjectPath is null, so a
    // decoder that refused unknown keys or this null would fail on the plain sample.
    return json::parse(R"({"handle":")" + handle +
                       R"(","processId":4242,"processStarted":"133512345678901234",
        "executable":"C:\\Cubase 13\\Cubase13.exe","title":"Cubase Pro Project - Song",
        "className":"SteinbergWindowClass",
        "parent":"0x0","topLevel":true,"owner":"0x0","foreground":)" +
                       (foreground ? "true" : "false") +
                       R"(,"confirmedProjectPath":null,
        "uia":[{"name":"Project","automationId":"Main","className":"Window","value":"v","help":"h",
                "legacyValue":"lv","legacyDescription":"ld"}],"uiaSampled":true})");
}

// The default foreground handle equals the default handle of inventoryWindow(), so the plain call
// describes a snapshot whose window is the one in front. The table test gives its second window
// the handle 0x2c0 to keep the two apart.
json inventory(std::vector<json> windows, const std::string& foreground = "0x1a0", bool truncated = false) {
    // A braced list of pairs that each start with a string becomes a JSON object, while the moved
    // vector becomes an array, also when it is empty.
    return {{"foregroundHandle", foreground},
            {"uiaStatus", "bounded-sample"},
            {"truncated", truncated},
            {"windows", std::move(windows)}};
}

// Gives the message of the refusal, or an empty text when the value decodes, so a row whose damage
// goes unnoticed fails on a readable comparison. An exception of another type, say one from the
// JSON library, is not caught here and fails the test.
std::string decodingError(const json& value) {
    try {
        WindowsWindowSnapshot::fromJson(value);
    } catch (const WindowsEvidenceError& error) {
        return error.what();
    }
    return "";
}

// Sets the fields that the keys and the assessment depend on and leaves the others at their
// defaults. The process id is fixed at 12, which is why the expected keys below start with "12:".
// Designated initialisers have to stay in the order in which the record declares its fields.
WindowsWindowEvidence window(std::string handle, std::string started, bool foreground,
                             std::string title = "") {
    return {.handle = std::move(handle),
            .processId = 12,
            .processStarted = std::move(started),
            .title = std::move(title),
            .foreground = foreground};
}

} // namespace

TEST(WindowsProjectEvidence, DecodesTheInventoryIgnoringKeysTheRecordsDoNotHave) {
    WindowsWindowSnapshot snapshot = WindowsWindowSnapshot::fromJson(inventory({inventoryWindow()}));
    EXPECT_EQ(snapshot.foregroundHandle, "0x1a0");
    EXPECT_EQ(snapshot.uiaStatus, "bounded-sample");
    EXPECT_FALSE(snapshot.truncated);
    // ASSERT rather than EXPECT, since the next line indexes the vector and would read past its
    // end if it were empty.
    ASSERT_EQ(snapshot.windows.size(), 1u);
    const WindowsWindowEvidence& decoded = snapshot.windows[0];
    EXPECT_EQ(decoded.handle, "0x1a0");
    EXPECT_EQ(decoded.processId, 4242u);
    // The creation time travels as text. Its eighteen digits lie above 2^53, where a reader that
    // holds numbers as doubles would round them, and the window key needs them exactly.
    EXPECT_EQ(decoded.processStarted, "133512345678901234");
    EXPECT_EQ(decoded.executable, "C:\\Cubase 13\\Cubase13.exe");
    EXPECT_EQ(decoded.title, "Cubase Pro Project - Song");
    EXPECT_EQ(decoded.className, "SteinbergWindowClass");
    EXPECT_EQ(decoded.owner, "0x0");
    EXPECT_TRUE(decoded.foreground);
    EXPECT_EQ(decoded.confirmedProjectPath, std::nullopt);
    ASSERT_EQ(decoded.uia.size(), 1u);
    // Compares the whole node: the four known texts arrive in their places and the other three
    // keys of the sample leave no trace.
    EXPECT_EQ(decoded.uia[0], (WindowsUIAEvidence{"Project", "Main", "Window", "v"}));
    EXPECT_TRUE(decoded.uiaSampled);

    // A node without the keys only the inventory has still decodes.
    json bare = inventoryWindow();
    // The assignment replaces the whole node, so the extra keys are gone. The empty texts are
    // accepted: a required key must be there, but its text may be empty.
    bare["uia"][0] = {{"name", "n"}, {"automationId", ""}, {"className", ""}, {"value", ""}};
    EXPECT_EQ(WindowsWindowEvidence::fromJson(bare).uia[0].name, "n");
}

TEST(WindowsProjectEvidence, EveryRequiredKeyMustBePresentAndOfItsType) {
    // Each row breaks one place in a valid inventory. A missing key and a key of the wrong type
    // are worded differently, and null counts as the wrong type, except for confirmedProjectPath,
    // which may be a string or null.
    struct Row {
        const char* name;
        // Works on the value in place, so it can erase a key, change its type or swap the whole
        // document, as the first row does with an array.
        std::function<void(json&)> damage;
        // The middle part of the message: a path such as windows[0].uia[0].value, then what is
        // wrong there. For processId the type is judged apart from the range: -1 and 4294967296
        // are integers and get the range message, while 300.0 is refused as no integer although
        // its value is whole.
        const char* error;
    } rows[] = {
        {"not an object", [](json& v) { v = json::array(); }, "the top level must be an object"},
        {"foregroundHandle missing", [](json& v) { v.erase("foregroundHandle"); },
         "foregroundHandle is missing"},
        {"uiaStatus null", [](json& v) { v["uiaStatus"] = nullptr; }, "uiaStatus must be a string"},
        {"truncated as text", [](json& v) { v["truncated"] = "false"; }, "truncated must be true or false"},
        {"windows as object", [](json& v) { v["windows"] = json::object(); }, "windows must be an array"},
        {"window not an object", [](json& v) { v["windows"][0] = "0x1a0"; }, "windows[0] must be an object"},
        {"handle missing", [](json& v) { v["windows"][0].erase("handle"); }, "windows[0].handle is missing"},
        {"processId -1", [](json& v) { v["windows"][0]["processId"] = -1; },
         "windows[0].processId must be from 0 to 4294967295"},
        {"processId 2^32", [](json& v) { v["windows"][0]["processId"] = 4294967296u; },
         "windows[0].processId must be from 0 to 4294967295"},
        {"processId 300 as float", [](json& v) { v["windows"][0]["processId"] = 300.0; },
         "windows[0].processId must be an integer"},
        {"processId as text", [](json& v) { v["windows"][0]["processId"] = "12"; },
         "windows[0].processId must be an integer"},
        {"processStarted as number", [](json& v) { v["windows"][0]["processStarted"] = 345; },
         "windows[0].processStarted must be a string"},
        {"executable null", [](json& v) { v["windows"][0]["executable"] = nullptr; },
         "windows[0].executable must be a string"},
        {"title missing", [](json& v) { v["windows"][0].erase("title"); }, "windows[0].title is missing"},
        {"className missing", [](json& v) { v["windows"][0].erase("className"); },
         "windows[0].className is missing"},
        {"owner missing", [](json& v) { v["windows"][0].erase("owner"); }, "windows[0].owner is missing"},
        {"foreground as 1", [](json& v) { v["windows"][0]["foreground"] = 1; },
         "windows[0].foreground must be true or false"},
        {"confirmedProjectPath as number", [](json& v) { v["windows"][0]["confirmedProjectPath"] = 1; },
         "windows[0].confirmedProjectPath must be a string or null"},
        {"uia null", [](json& v) { v["windows"][0]["uia"] = nullptr; }, "windows[0].uia must be an array"},
        {"uiaSampled missing", [](json& v) { v["windows"][0].erase("uiaSampled"); },
         "windows[0].uiaSampled is missing"},
        {"node not an object", [](json& v) { v["windows"][0]["uia"][0] = 1; },
         "windows[0].uia[0] must be an object"},
        {"node value missing", [](json& v) { v["windows"][0]["uia"][0].erase("value"); },
         "windows[0].uia[0].value is missing"},
        {"node name as array", [](json& v) { v["windows"][0]["uia"][0]["name"] = json::array(); },
         "windows[0].uia[0].name must be a string"},
        {"second window broken", [](json& v) { v["windows"][1].erase("title"); },
         "windows[1].title is missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row so that damage does not pile up. The last row needs the second
        // window: it shows that the index in the path is that of the broken window, even when the
        // one before it decodes.
        json value = inventory({inventoryWindow(), inventoryWindow("0x2c0", false)});
        row.damage(value);
        // The message is compared as a whole. Erasing handle, for instance, must give "The window
        // evidence is not valid: windows[0].handle is missing." with the full stop added here.
        EXPECT_EQ(decodingError(value), std::string("The window evidence is not valid: ") + row.error + ".");
    }
}

TEST(WindowsProjectEvidence, ProcessIdTakesTheWholeUnsigned32BitRange) {
    // Both ends are accepted: 0, and 4294967295, which is 2^32 - 1. The table above refuses their
    // outer neighbours, -1 and 4294967296.
    for (uint64_t id : {uint64_t{0}, uint64_t{4294967295u}}) {
        json value = inventoryWindow();
        value["processId"] = id;
        EXPECT_EQ(WindowsWindowEvidence::fromJson(value).processId, id);
    }
}

TEST(WindowsProjectEvidence, MalformedTextIsRefusedWithoutACrash) {
    // Opens a hundred thousand arrays and closes none. A parser that called itself once per level
    // could run out of stack here instead of throwing.
    const std::string deep(100000, '[');
    // The texts fail for different reasons: null parses but is no object, the byte C3 opens a
    // two-byte UTF-8 sequence that 28 does not continue, {} is followed by stray text, and 1e400
    // is beyond the range of a double. Parser failures must reach the caller as
    // WindowsEvidenceError, like the decoder's own refusals.
    for (const std::string& text : {std::string(""), std::string("{"), std::string("{\"windows\":[}"),
                                    std::string("null"), std::string("{\"foregroundHandle\":\"\xC3\x28\"}"),
                                    std::string("{}  x"), deep, std::string("[1e400]")}) {
        // Cut to 40 characters, or a failure on the deep text would print all its brackets.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_THROW(WindowsWindowSnapshot::decode(text), WindowsEvidenceError);
    }
    // The counterpart that must pass, with the four required keys and no windows. Without it, a
    // decoder that refused everything would satisfy the loop above.
    EXPECT_NO_THROW(WindowsWindowSnapshot::decode(
        R"({"foregroundHandle":"0x0","uiaStatus":"not-requested","truncated":false,"windows":[]})"));
}

TEST(WindowsProjectEvidence, EncodesInFieldOrderAndLeavesAnAbsentPathOut) {
    WindowsWindowSnapshot snapshot = WindowsWindowSnapshot::fromJson(inventory({inventoryWindow()}));
    // Compared as text because the order of the keys is part of the check; plain json values sort
    // their keys and would hide it. The keys without a field are gone, and the null path is left
    // out rather than written as null.
    EXPECT_EQ(snapshot.toJson().dump(),
              R"({"foregroundHandle":"0x1a0","uiaStatus":"bounded-sample","truncated":false,"windows":[)"
              R"({"handle":"0x1a0","processId":4242,"processStarted":"133512345678901234",)"
              R"("executable":"C:\\Cubase 13\\Cubase13.exe","title":"Cubase Pro Project - Song",)"
              R"("className":"SteinbergWindowClass","owner":"0x0","foreground":true,)"
              R"("uia":[{"name":"Project","automationId":"Main","className":"Window","value":"v"}],)"
              R"("uiaSampled":true}]})");
    // Reading the encoded form back loses nothing: the absent path becomes nullopt, just as the
    // null in the inventory did.
    EXPECT_EQ(WindowsWindowSnapshot::fromJson(snapshot.toJson()), snapshot);

    // A copy, so that the window in the snapshot stays without a path for the last comparison.
    WindowsWindowEvidence confirmed = snapshot.windows[0];
    confirmed.confirmedProjectPath = "C:\\Projects\\Song.cpr";
    nlohmann::ordered_json encoded = confirmed.toJson();
    // The search text includes the neighbouring keys, so the path must stand between foreground
    // and uia. Its backslashes are doubled because the dump escapes them.
    EXPECT_NE(
        encoded.dump().find(R"("foreground":true,"confirmedProjectPath":"C:\\Projects\\Song.cpr","uia":[)"),
        std::string::npos)
        << encoded.dump();
    EXPECT_EQ(WindowsWindowEvidence::fromJson(encoded), confirmed);
    // Equality takes the path into account, the one field in which the two records differ.
    EXPECT_NE(WindowsWindowEvidence::fromJson(encoded), snapshot.windows[0]);
}

TEST(WindowsProjectEvidence, WindowKeysNameOneWindowOfOneProcessRun) {
    // A key is the process id, creation time and handle joined by colons. There is none when the
    // creation time is empty or the handle is 0x0. The handle is compared as text, not as a
    // number, so 0x00 still gives a key.
    struct Row {
        const char* name;
        WindowsWindowEvidence window;
        std::optional<std::string> key;
    } rows[] = {
        {"process 12, creation 345, handle 0x6a", window("0x6a", "345", false), "12:345:0x6a"},
        {"creation time unknown", window("0x6a", "", false), std::nullopt},
        {"no window", window("0x0", "345", false), std::nullopt},
        {"a handle that only looks like none", window("0x00", "345", false), "12:345:0x00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.window.observedWindowKey(), row.key);
    }
    // A restart under the same process id, or a recreated window, gives another key.
    EXPECT_NE(window("0x6a", "345", false).observedWindowKey(),
              window("0x6a", "346", false).observedWindowKey());
    EXPECT_NE(window("0x6a", "345", false).observedWindowKey(),
              window("0x6b", "345", false).observedWindowKey());
}

TEST(WindowsProjectEvidence, TheAssessmentNeverConfirmsAProject) {
    // A window is a candidate when its handle equals the snapshot's foregroundHandle and it is
    // also marked foreground. Either sign alone is not enough, and two candidates count as none,
    // as with the handle 0x1a0 seen under the creation times 345 and 346.
    struct Row {
        const char* name;
        // Filled by position: foreground handle, UIA status, truncated, windows.
        WindowsWindowSnapshot snapshot;
        // In these rows truncated comes first, whether the list is empty or holds a candidate.
        // Then an empty list has its own status, and what remains depends on whether there is
        // exactly one candidate.
        const char* status;
        // Does not hang on the status: a truncated list still reports the key of its one
        // candidate.
        std::optional<std::string> key;
        // Can be present without a key, as for the candidate whose creation time is empty.
        std::optional<std::string> title;
    } rows[] = {
        {"one foreground candidate",
         {"0x1a0",
          "not-requested",
          false,
          {window("0x1a0", "345", true, "Song"), window("0x2c0", "345", false)}},
         "window-observed-project-identity-unverified",
         "12:345:0x1a0",
         "Song"},
        {"truncated with one candidate",
         {"0x1a0", "not-requested", true, {window("0x1a0", "345", true, "Song")}},
         "incomplete-window-enumeration",
         "12:345:0x1a0",
         "Song"},
        {"the candidate has no key",
         {"0x1a0", "not-requested", false, {window("0x1a0", "", true, "Song")}},
         "window-observed-project-identity-unverified",
         std::nullopt,
         "Song"},
        {"foreground handle matches no window",
         {"0x999", "not-requested", false, {window("0x1a0", "345", true, "Song")}},
         "cubase-project-not-confirmed-in-foreground",
         std::nullopt,
         std::nullopt},
        {"matching handle not marked foreground",
         {"0x1a0", "not-requested", false, {window("0x1a0", "345", false, "Song")}},
         "cubase-project-not-confirmed-in-foreground",
         std::nullopt,
         std::nullopt},
        {"two candidates",
         {"0x1a0",
          "not-requested",
          false,
          {window("0x1a0", "345", true, "A"), window("0x1a0", "346", true, "B")}},
         "cubase-project-not-confirmed-in-foreground",
         std::nullopt,
         std::nullopt},
        {"no windows",
         {"0x0", "not-requested", false, {}},
         "no-accessible-cubase-windows",
         std::nullopt,
         std::nullopt},
        {"no windows, truncated",
         {"0x0", "not-requested", true, {}},
         "incomplete-window-enumeration",
         std::nullopt,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowsProjectAssessment assessment(row.snapshot);
        EXPECT_EQ(assessment.status(), row.status);
        EXPECT_EQ(assessment.foregroundWindowKey(), row.key);
        EXPECT_EQ(assessment.foregroundTitle(), row.title);
        // Holds for all rows, even the one with a single foreground candidate: a title seen in a
        // window does not show which project file is open, so automatic output stays off.
        EXPECT_EQ(assessment.confirmedProjectPath(), std::nullopt);
        EXPECT_FALSE(assessment.permitsAutomaticOutput());
    }
}

TEST(WindowsProjectEvidence, TheAssessmentEncodesAndDecodesItsOptionalKeys) {
    WindowsWindowSnapshot snapshot{"0x1a0", "not-requested", false, {window("0x1a0", "345", true, "Song")}};
    WindowsProjectAssessment assessment(snapshot);
    // The absent confirmed path leaves no key in the output, while permitsAutomaticOutput is
    // written although it is false.
    EXPECT_EQ(
        assessment.toJson().dump(),
        R"({"status":"window-observed-project-identity-unverified","foregroundWindowKey":"12:345:0x1a0",)"
        R"("foregroundTitle":"Song","permitsAutomaticOutput":false})");
    WindowsProjectAssessment decoded = WindowsProjectAssessment::fromJson(assessment.toJson());
    // Compares the encoded forms, so the check covers just what the encoding carries.
    EXPECT_EQ(decoded.toJson(), assessment.toJson());

    // One optional key is null and the other, foregroundTitle, is absent. Both are accepted, and
    // encoding the result again leaves both out.
    WindowsProjectAssessment none = WindowsProjectAssessment::fromJson(
        json::parse(R"({"status":"no-accessible-cubase-windows","foregroundWindowKey":null,)"
                    R"("permitsAutomaticOutput":false})"));
    EXPECT_EQ(none.foregroundWindowKey(), std::nullopt);
    EXPECT_EQ(none.toJson().dump(),
              R"({"status":"no-accessible-cubase-windows","permitsAutomaticOutput":false})");

    // Refused because permitsAutomaticOutput is missing; an absent flag is not read as false.
    EXPECT_THROW(WindowsProjectAssessment::fromJson(json::parse(R"({"status":"x"})")), WindowsEvidenceError);
    // An optional key may be absent, but when present with a number in place of text it is refused
    // rather than ignored.
    EXPECT_THROW(WindowsProjectAssessment::fromJson(
                     json::parse(R"({"status":"x","foregroundTitle":3,"permitsAutomaticOutput":false})")),
                 WindowsEvidenceError);
}

} // namespace WindowsProjectEvidenceTestFile
