/*
 * Checks how one status is chosen from a context of facts about the iPad, the DAW, the project and
 * the library, and how it travels through JSON. Cases start from a context with nothing wrong and
 * spoil a field or two, so the code that comes back can be traced to that change. The rules are
 * ranked, which means one status can hide a later problem.
 */
#include "OrvikSessionStatus.hpp"

#include <gtest/gtest.h>

namespace OrvikSessionStatusTestFile {

namespace {

// Single-field rows rely on this context resolving to "ready". If a field here turned
// unfavourable, an earlier rule could win and hide the rule under test.
OrvikSessionStatus::Context favourable() {
    OrvikSessionStatus::Context context;
    context.daw = "Cubase";
    context.hostRunning = true;
    context.projectOpen = true;
    context.captureAvailable = true;
    context.captureDetail = "MIDI Remote";
    context.ipadConnected = true;
    context.libraryLoaded = true;
    context.mappingRows = 3;
    context.libraryBankCount = 5;
    return context;
}

} // namespace

TEST(OrvikSessionStatusTest, TheFirstRuleThatHoldsWins) {
    struct Row {
        const char* name;
        std::function<void(OrvikSessionStatus::Context&)> change;
        const char* code;
    };
    const Row table[] = {
        {"everything unfavourable", [](auto& c) {
             // The favourable context is replaced outright, so several rules hold at once and the
             // code shows which one ranks first.
             c = OrvikSessionStatus::Context();
             c.daw = "Cubase";
             c.projectMismatch = true;
             c.repairPending = true;
         }, "ipad_disconnected"},
        {"Cubase gone while a project and capture are still reported", [](auto& c) { c.hostRunning = false; },
         "daw_not_running"},
        {"no project", [](auto& c) { c.projectOpen = false; }, "project_required"},
        {"another project's profile", [](auto& c) { c.projectMismatch = true; }, "mapping_review"},
        {"no capture", [](auto& c) { c.captureAvailable = false; }, "tracks_pending"},
        {"a held repair outranks a missing library", [](auto& c) {
             c.repairPending = true;
             c.libraryLoaded = false;
         }, "mapping_update"},
        {"no library", [](auto& c) { c.libraryLoaded = false; }, "library_pending"},
        {"an empty library even with rows", [](auto& c) { c.libraryBankCount = 0; }, "workspace_empty"},
        {"no rows and no bank count", [](auto& c) {
             // The bank count is cleared, not set to 0: an unknown count is not an empty library,
             // while 0 gives "workspace_empty" even with 3 rows.
             c.mappingRows = 0;
             c.libraryBankCount.reset();
         }, "ready_to_map"},
        {"everything in place", [](auto&) {}, "ready"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        OrvikSessionStatus::Context context = favourable();
        row.change(context);
        EXPECT_EQ(OrvikSessionStatus::resolve(context).code, row.code);
    }
}

TEST(OrvikSessionStatusTest, TextsNameTheDawAndReadyHasNoNextStep) {
    OrvikSessionStatus::Context context = favourable();
    context.daw = "Nuendo";
    context.hostRunning = false;
    EXPECT_EQ(OrvikSessionStatus::resolve(context),
              (OrvikSessionStatus{"daw_not_running", "Waiting for Nuendo", "The iPad is connected to Orvik. Nuendo is not running.",
                                  "Open Nuendo on your PC."}));
    // The host is put back so that the held repair is the only thing wrong.
    context.hostRunning = true;
    context.repairPending = true;
    EXPECT_EQ(OrvikSessionStatus::resolve(context).nextStep,
              "Select a nearby affected track in Nuendo. If needed, review the mappings on your PC.");

    OrvikSessionStatus ready = OrvikSessionStatus::resolve(favourable());
    // The whole object is compared, so a next step key written as empty or null would fail here.
    EXPECT_EQ(ready.toJson(), nlohmann::json::parse(R"({"code": "ready", "title": "Ready",
        "detail": "The project, track capture and bank library are available."})"));
    context = favourable();
    context.projectMismatch = true;
    OrvikSessionStatus mapping = OrvikSessionStatus::resolve(context);
    EXPECT_EQ(mapping.code, "mapping_review");
    EXPECT_EQ(OrvikSessionStatus::fromJson(mapping.toJson()), mapping);
    EXPECT_EQ(OrvikSessionStatus::fromJson(ready.toJson()), ready);
    // Every key that "ready" writes is present, but the title is a number, which must be refused
    // and not converted to text.
    EXPECT_THROW(OrvikSessionStatus::fromJson(nlohmann::json::parse(R"({"code": "ready", "title": 1, "detail": ""})")),
                 std::invalid_argument);
}

} // namespace OrvikSessionStatusTestFile
