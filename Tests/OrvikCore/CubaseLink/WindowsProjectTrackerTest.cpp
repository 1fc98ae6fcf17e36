// The project tracker: which Cubase project window is chosen from each window snapshot, which reference
// each project window keeps across snapshots, and linking the chosen project to its ".cpr" file.
#include "FixtureFiles.hpp"
#include "WindowsProjectTracker.hpp"

#include "Files.hpp"
#include "MacCubaseProjectIdentity.hpp"
#include "Url.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace WindowsProjectTrackerTestFile {

namespace {

// Process creation time shared by the test windows. It is part of the window key, so the same
// process id and handle with another value here make another window to the tracker.
constexpr const char* cubaseStarted = "133512345678901234";
constexpr const char* otherProgram = "0x50a2c"; // the foreground window of a program that is not Cubase

// Builds the window key the tracker is expected to report, in the order process id, creation time,
// handle: key("0x1a0") gives "4242:133512345678901234:0x1a0". The 4242 has to agree with the
// processId in cubaseWindow(), or the comparisons of window keys fail.
std::string key(const std::string& handle, const std::string& started = cubaseStarted) {
    return "4242:" + started + ":" + handle;
}

// Varies just what the tests depend on: handle, title, foreground mark and creation time. Process
// id, executable, class and owner stay fixed, so two windows made with the same handle and
// creation time have the same key, whatever their titles.
WindowsWindowEvidence cubaseWindow(std::string handle, std::string title, bool foreground = false,
                                   std::string started = cubaseStarted) {
    return {.handle = std::move(handle),
            .processId = 4242,
            .processStarted = std::move(started),
            .executable = "C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe",
            .title = std::move(title),
            .className = "SteinbergWindowClass",
            .owner = "0x0",
            .foreground = foreground};
}

// The foreground handle is that of the first window marked foreground, else another program's.
WindowsWindowSnapshot snapshot(std::vector<WindowsWindowEvidence> windows) {
    // Begins with the other program's handle, which stays in place when the loop finds no marked
    // window. The windows are moved into the result after the loop, because the loop still reads
    // their handles.
    WindowsWindowSnapshot result{.foregroundHandle = otherProgram, .uiaStatus = "disabled", .windows = {}};
    for (const WindowsWindowEvidence& window : windows) {
        // Stops at the first marked window. With two marked windows the handle is therefore the
        // first one's, and a test that wants the second has to set it through
        // withForegroundHandle().
        if (window.foreground) {
            result.foregroundHandle = window.handle;
            break;
        }
    }
    result.windows = std::move(windows);
    return result;
}

// "name @ key, foreground, of count" ("of at least count" when more may be open), or "none".
std::string shown(const std::optional<WindowsProjectContext>& context) {
    // Puts the whole choice into one text, so a failed row shows name, window, foreground and
    // count together. Reference and file path are not part of it; tests that depend on those
    // compare them separately.
    if (!context) return "none";
    return context->name() + " @ " + context->windowKey() + (context->isForeground() ? ", foreground" : "") +
           ", of " + (context->openProjectCountIsLowerBound() ? "at least " : "") +
           std::to_string(context->openProjectCount());
}

// Spells the expected text in the same format as shown(), so the two have to change together. For
// example, selected("Film Cue", "0x1a0", true, 2) gives "Film Cue @ 4242:133512345678901234:0x1a0,
// foreground, of 2".
std::string selected(const std::string& name, const std::string& handle, bool foreground, int count,
                     bool atLeast = false) {
    return name + " @ " + key(handle) + (foreground ? ", foreground" : "") + ", of " +
           (atLeast ? "at least " : "") + std::to_string(count);
}

// The reference expected for the name "Film Cue" when automatic recall is on: the name in lower
// case with its space written as %20. It contains no window key and no random part, so it can be
// written down in advance.
std::string filmCueReference = "quillweave-cubase-project://name/film%20cue";

// An unsaved reference holds a random version 4 UUID, so it cannot be compared with a fixed text.
// The pattern checks the scheme and the UUID's form (version digit 4, variant digit 8, 9, a or b)
// and leaves the part after the slash open; displayName() then has to read the project's name back
// from the reference.
bool isUnsavedOf(const std::string& reference, const std::string& name) {
    return std::regex_match(reference,
                            std::regex("quillweave-cubase-unsaved://[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                       "[89ab][0-9a-f]{3}-[0-9a-f]{12}/.*")) &&
           CubaseProjectIdentity::displayName(reference) == name;
}

// An inventory of Cubase 14 as ow_windows_json gives it: the Hub, the project window (modified), and the
// MixConsole in the foreground.
constexpr const char* cubase14Inventory = R"({
  "foregroundHandle":"0x3c8","uiaStatus":"bounded-sample","truncated":false,"windows":[
  {"handle":"0x1f0","processId":9120,"processStarted":"133623456789012345","parent":"0x0","topLevel":true,
   "executable":"C:\\Program Files\\Steinberg\\Cubase 14\\Cubase14.exe","title":"Steinberg Hub",
   "className":"SteinbergWindowClass","owner":"0x0","foreground":false,"confirmedProjectPath":null,
   "uia":[],"uiaSampled":false},
  {"handle":"0x2e4","processId":9120,"processStarted":"133623456789012345","parent":"0x0","topLevel":true,
   "executable":"C:\\Program Files\\Steinberg\\Cubase 14\\Cubase14.exe",
   "title":"Cubase Pro Project - Film Cue 3 *","className":"SteinbergWindowClass","owner":"0x0",
   "foreground":false,"confirmedProjectPath":null,
   "uia":[{"name":"Film Cue 3","automationId":"","className":"","value":"","help":"","legacyValue":"",
           "legacyDescription":""}],"uiaSampled":true},
  {"handle":"0x3c8","processId":9120,"processStarted":"133623456789012345","parent":"0x0","topLevel":true,
   "executable":"C:\\Program Files\\Steinberg\\Cubase 14\\Cubase14.exe","title":"MixConsole - Film Cue 3",
   "className":"SteinbergWindowClass","owner":"0x2e4","foreground":true,"confirmedProjectPath":null,
   "uia":[],"uiaSampled":false}]})";

// ---- Choosing the project window of one snapshot ----

struct ChoiceCase {
    std::string name;
    WindowsWindowSnapshot snapshot;
    // Text in the format of shown(): "none", or what selected() builds.
    std::string expected;
};

// Makes the foreground handle disagree with the windows' own marks, which snapshot() cannot do
// because it takes the handle from the first marked window. The parameter is a copy, so the
// caller's snapshot stays as it was.
WindowsWindowSnapshot withForegroundHandle(WindowsWindowSnapshot snapshot, std::string handle) {
    snapshot.foregroundHandle = std::move(handle);
    return snapshot;
}

// Sets the mark and leaves the window list alone. A test that wants a window to be missing from a
// truncated snapshot leaves it out of the list itself.
WindowsWindowSnapshot truncated(WindowsWindowSnapshot snapshot) {
    snapshot.truncated = true;
    return snapshot;
}

// A project title needs an edition between "Cubase" and "Project", the exact case, and a name that
// is not empty once the "*" is removed; the space after the dash may be missing, so "Cubase Artist
// Project -Demo *" gives "Demo". A window counts as foreground when its own mark and the
// foreground handle agree. A lone project window is chosen even in the background, but among
// several, or in a truncated snapshot, a first choice needs the foreground.
TEST(WindowsProjectTracker, ChoosesTheProjectWindowOfOneSnapshot) {
    const ChoiceCase cases[] = {
        {"no windows", snapshot({}), "none"},
        {"Cubase windows that are not project windows",
         snapshot({cubaseWindow("0x1f0", "Steinberg Hub", true), cubaseWindow("0x1f4", "Cubase Pro"),
                   cubaseWindow("0x1f8", "MixConsole - Film Cue"),
                   cubaseWindow("0x1fc", "cubase pro project - song"),
                   cubaseWindow("0x200", "Cubase Project - Song"),
                   cubaseWindow("0x204", "Cubase Pro Project - *")}),
         "none"},
        {"a project title without a process creation time",
         snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true, "")}), "none"},
        {"a project title on the handle 0x0",
         snapshot({cubaseWindow("0x0", "Cubase Pro Project - Film Cue", true)}), "none"},
        {"one project window behind another program",
         snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue")}),
         selected("Film Cue", "0x1a0", false, 1)},
        {"one project window in the foreground",
         snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true)}),
         selected("Film Cue", "0x1a0", true, 1)},
        {"marked foreground, but the foreground handle is another window's",
         withForegroundHandle(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true)}),
                              "0x1a4"),
         selected("Film Cue", "0x1a0", false, 1)},
        {"the foreground handle, but not marked foreground",
         withForegroundHandle(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue")}), "0x1a0"),
         selected("Film Cue", "0x1a0", false, 1)},
        {"an Artist project among non-project windows",
         snapshot({cubaseWindow("0x1f0", "Steinberg Hub"),
                   cubaseWindow("0x1a0", "Cubase Artist Project -Demo *"),
                   cubaseWindow("0x1f8", "Key Editor - Demo", true)}),
         selected("Demo", "0x1a0", false, 1)},
        {"two projects, the second in the foreground",
         snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue"),
                   cubaseWindow("0x2b4", "Cubase Elements Project - Trailer", true)}),
         selected("Trailer", "0x2b4", true, 2)},
        {"two projects, neither in the foreground",
         snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue"),
                   cubaseWindow("0x2b4", "Cubase Pro Project - Trailer")}),
         "none"},
        {"two projects marked foreground, one with the foreground handle",
         withForegroundHandle(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true),
                                        cubaseWindow("0x2b4", "Cubase Pro Project - Trailer", true)}),
                              "0x2b4"),
         selected("Trailer", "0x2b4", true, 2)},
        // Cubase's project window often has more child windows than the inventory lists: the project
        // was lost as soon as the inventory was truncated.
        {"a truncated snapshot with the project window in the foreground",
         truncated(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true)})),
         selected("Film Cue", "0x1a0", true, 1, true)},
        {"a truncated snapshot with one project window behind another program (others may be unlisted)",
         truncated(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue")})), "none"},
    };
    for (const ChoiceCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new tracker for each row, since a tracker remembers its choice and an earlier row
        // would otherwise influence the next one.
        WindowsProjectTracker tracker;
        const std::optional<WindowsProjectContext> context = tracker.update(row.snapshot);
        EXPECT_EQ(shown(context), row.expected);
        // The value returned by update() and the one kept for context() have to be the same, also
        // when there is no project.
        EXPECT_EQ(shown(tracker.context()), row.expected);
    }
}

TEST(WindowsProjectTracker, ReadsADecodedCubase14Inventory) {
    WindowsProjectTracker tracker;
    // The decoded inventory takes the same way through update() as the snapshots built by hand, so
    // this also checks that decode() fills the fields the tracker reads: handle, process id,
    // creation time, title and foreground.
    const std::optional<WindowsProjectContext> context =
        tracker.update(WindowsWindowSnapshot::decode(cubase14Inventory));
    ASSERT_TRUE(context);
    // The title is "Cubase Pro Project - Film Cue 3 *". The star for a modified project is in
    // neither the name nor the reference, so saving the project does not change either.
    EXPECT_EQ(context->reference(), "quillweave-cubase-project://name/film%20cue%203");
    EXPECT_EQ(context->windowKey(), "9120:133623456789012345:0x2e4");
    EXPECT_EQ(context->name(), "Film Cue 3");
    // The inventory confirms no path for the window, and no file has been linked.
    EXPECT_EQ(context->filePath(), std::nullopt);
    EXPECT_EQ(context->openProjectCount(), 1);
    // The MixConsole 0x3c8 is in the foreground and is owned by the project window 0x2e4.
    // Ownership does not make the project window a foreground window; it is chosen here because it
    // is the one project open.
    EXPECT_FALSE(context->isForeground());
}

// ---- The selection across snapshots ----

struct SelectionStep {
    // Laid out like ChoiceCase, but the steps are fed to one tracker in turn. What a step expects
    // depends on the steps before it, so moving or inserting one can change the results of those
    // that follow.
    std::string name;
    WindowsWindowSnapshot snapshot;
    std::string expected;
};

TEST(WindowsProjectTracker, SelectionFollowsTheForegroundAndLastsWhileItsWindowIsOpen) {
    // Handle and title stay fixed in both lambdas, so each stands for the same window in all steps
    // and nothing but its foreground mark changes.
    const auto filmCue = [](bool foreground = false) {
        return cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", foreground);
    };
    const auto trailer = [](bool foreground = false) {
        return cubaseWindow("0x2b4", "Cubase Pro Project - Trailer", foreground);
    };
    // Marked foreground, so snapshot() takes its handle as the foreground handle. Its title is not
    // a project title, so it neither takes over the choice nor adds to the count.
    const WindowsWindowEvidence mixConsole = cubaseWindow("0x3c8", "MixConsole - Film Cue", true);
    // Bringing a project window to the foreground changes the choice, and losing the foreground
    // does not end it. A truncated snapshot without the chosen window gives no context, since the
    // window may still be open, but the choice itself is kept: after the truncated list of Film
    // Cue alone, the next complete snapshot gives Trailer again. When a complete snapshot lacks
    // the chosen window, the choice is gone. Film Cue then wins as the lone project and stays
    // chosen once Trailer is back, while after everything closes two background projects give
    // "none".
    const SelectionStep steps[] = {
        {"two projects, neither in the foreground", snapshot({filmCue(), trailer()}), "none"},
        {"Film Cue comes to the foreground", snapshot({filmCue(true), trailer()}),
         selected("Film Cue", "0x1a0", true, 2)},
        {"the MixConsole comes to the foreground", snapshot({filmCue(), trailer(), mixConsole}),
         selected("Film Cue", "0x1a0", false, 2)},
        {"another program comes to the foreground", snapshot({filmCue(), trailer()}),
         selected("Film Cue", "0x1a0", false, 2)},
        {"Trailer comes to the foreground", snapshot({filmCue(), trailer(true)}),
         selected("Trailer", "0x2b4", true, 2)},
        {"both in the background again", snapshot({filmCue(), trailer()}),
         selected("Trailer", "0x2b4", false, 2)},
        {"a truncated snapshot that lists the chosen window keeps it",
         truncated(snapshot({filmCue(), trailer()})), selected("Trailer", "0x2b4", false, 2, true)},
        {"a truncated snapshot without the chosen window", truncated(snapshot({filmCue()})), "none"},
        {"the choice outlasts a truncated snapshot", snapshot({filmCue(), trailer()}),
         selected("Trailer", "0x2b4", false, 2)},
        {"a truncated snapshot with the other project in the foreground",
         truncated(snapshot({filmCue(true)})), selected("Film Cue", "0x1a0", true, 1, true)},
        {"the new choice outlasts the truncated snapshot", snapshot({filmCue(), trailer()}),
         selected("Film Cue", "0x1a0", false, 2)},
        {"Film Cue is chosen again", snapshot({filmCue(true), trailer()}),
         selected("Film Cue", "0x1a0", true, 2)},
        {"back to Trailer", snapshot({filmCue(), trailer(true)}), selected("Trailer", "0x2b4", true, 2)},
        {"Trailer closes and Film Cue remains", snapshot({filmCue()}),
         selected("Film Cue", "0x1a0", false, 1)},
        {"Trailer opens again beside it", snapshot({filmCue(), trailer()}),
         selected("Film Cue", "0x1a0", false, 2)},
        {"everything closes", snapshot({}), "none"},
        {"two projects open again, neither in the foreground", snapshot({filmCue(), trailer()}), "none"},
    };
    // Declared outside the loop, because the remembered choice is what the steps test.
    WindowsProjectTracker tracker;
    for (const SelectionStep& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(shown(tracker.update(step.snapshot)), step.expected);
    }
}

// ---- References ----

TEST(WindowsProjectTracker, AWindowKeepsItsReferenceWhileItsNameStaysTheSame) {
    WindowsProjectTracker tracker;
    // Each call shows one complete snapshot with the same window key and the given title, so a
    // change of reference can come from nothing but the change of name.
    const auto referenceFor = [&](const std::string& title) {
        const std::optional<WindowsProjectContext> context =
            tracker.update(snapshot({cubaseWindow("0x1a0", title)}));
        return context ? context->reference() : "none";
    };
    const std::string untitled = referenceFor("Cubase Pro Project - Untitled1");
    EXPECT_TRUE(isUnsavedOf(untitled, "Untitled1")) << untitled;
    // The three titles that follow all read as "Untitled1": stars and surrounding spaces are
    // removed before names are compared, even in "-  *Untitled1* ". Without that, marking the
    // project as modified would give it a new random reference.
    EXPECT_EQ(referenceFor("Cubase Pro Project - Untitled1"), untitled);
    EXPECT_EQ(referenceFor("Cubase Pro Project - Untitled1 *"), untitled);
    EXPECT_EQ(referenceFor("Cubase Pro Project -  *Untitled1* "), untitled);
    // Saved under a name: the named reference from now on.
    EXPECT_EQ(referenceFor("Cubase Pro Project - Film Cue"), filmCueReference);
    EXPECT_EQ(referenceFor("Cubase Pro Project - Film Cue *"), filmCueReference);
    // Saved as Untitled1 again: a new unsaved reference, not the first one.
    const std::string again = referenceFor("Cubase Pro Project - Untitled1");
    // Being saved as Film Cue replaced the window's record, so the first UUID is not available any
    // more and a new one is made.
    EXPECT_TRUE(isUnsavedOf(again, "Untitled1")) << again;
    EXPECT_NE(again, untitled);
}

// A truncated snapshot stands for the windows it lists: a listed window saved under a name takes the
// name's reference at once, and an unlisted window keeps its unsaved reference for the next complete one.
TEST(WindowsProjectTracker, ATruncatedSnapshotRenewsOnlyTheWindowsItLists) {
    WindowsProjectTracker tracker;
    // The handle decides which window it is and the name may change between calls, so passing
    // "Film Cue" for 0x1a0 later stands for saving that same window.
    const auto untitled = [](const std::string& handle, const std::string& name, bool foreground) {
        return cubaseWindow(handle, "Cubase Pro Project - " + name, foreground);
    };
    // Untitled2 is in the foreground first, because update() returns the context of the chosen
    // window alone and its reference has to be read before that window drops out of the list.
    const std::optional<WindowsProjectContext> other =
        tracker.update(snapshot({untitled("0x1a0", "Untitled1", false), untitled("0x2b4", "Untitled2", true)}));
    ASSERT_TRUE(other);
    const std::string otherReference = other->reference();
    // Moves the choice to 0x1a0 while both windows are listed, so that 0x2b4 is an unchosen
    // background window when the truncated snapshot leaves it out.
    tracker.update(snapshot({untitled("0x1a0", "Untitled1", true), untitled("0x2b4", "Untitled2", false)}));

    const std::optional<WindowsProjectContext> saved =
        tracker.update(truncated(snapshot({untitled("0x1a0", "Film Cue", true)})));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->reference(), filmCueReference);
    EXPECT_EQ(saved->windowKey(), key("0x1a0"));

    // 0x2b4 is listed again under its old name. Unsaved references are random, so getting the same
    // one back shows that its record outlived the truncated snapshot; had the record been dropped,
    // a new UUID would appear here.
    const std::optional<WindowsProjectContext> back =
        tracker.update(snapshot({untitled("0x1a0", "Film Cue", false), untitled("0x2b4", "Untitled2", true)}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->reference(), otherReference);
    EXPECT_EQ(back->openProjectCount(), 2);
}

TEST(WindowsProjectTracker, EachUntitledWindowGetsAReferenceOfItsOwn) {
    WindowsProjectTracker tracker;
    std::vector<std::string> references;
    // Just the chosen window's reference can be read, so the two windows come to the foreground
    // one after the other. Both are listed in both snapshots under the same name, and the handle
    // alone tells them apart.
    for (const char* handle : {"0x1a0", "0x2b4"}) {
        const std::optional<WindowsProjectContext> context = tracker.update(snapshot(
            {cubaseWindow("0x1a0", "Cubase Pro Project - Untitled1", std::string(handle) == "0x1a0"),
             cubaseWindow("0x2b4", "Cubase Pro Project - Untitled1", std::string(handle) == "0x2b4")}));
        ASSERT_TRUE(context);
        EXPECT_EQ(context->windowKey(), key(handle));
        EXPECT_TRUE(isUnsavedOf(context->reference(), "Untitled1")) << context->reference();
        references.push_back(context->reference());
    }
    // The name is not enough to identify an untitled project: two windows called "Untitled1" must
    // not share a reference, or they would count as one project.
    EXPECT_NE(references[0], references[1]);
}

// Automatic recall alone does not lead to the name's reference. "Untitled 7" gets an unsaved one
// even with recall on, so the named reference needs both recall and a name that is not an untitled
// one.
struct RecallCase {
    std::string name;
    bool automaticRecall;
    std::string title;
    bool named; // the reference is the name's; otherwise an unsaved one
};

// What a window gets again after it closes (or its process restarts under the same id): the name's
// reference again when automatic recall gives one, otherwise a new unsaved reference.
TEST(WindowsProjectTracker, AReopenedWindowGetsTheNamedReferenceAgainOrANewUnsavedOne) {
    const RecallCase cases[] = {
        {"named project with automatic recall", true, "Cubase Pro Project - Film Cue", true},
        {"untitled project with automatic recall", true, "Cubase Pro Project - Untitled 7", false},
        {"named project without automatic recall", false, "Cubase Pro Project - Film Cue", false},
    };
    for (const RecallCase& row : cases) {
        SCOPED_TRACE(row.name);
        WindowsProjectTracker tracker(row.automaticRecall);
        const WindowsWindowSnapshot open = snapshot({cubaseWindow("0x1a0", row.title)});
        // A complete snapshot with a single project window gives a context even in the background,
        // so the result can be read directly.
        const std::string first = tracker.update(open)->reference();
        EXPECT_EQ(first == filmCueReference, row.named) << first;
        EXPECT_EQ(tracker.update(open)->reference(), first);
        // No listed window means no context, but the list is incomplete, so the window's record
        // has to stay. The next line finds the same reference, which for the two unsaved rows can
        // come from nothing but that record.
        EXPECT_EQ(tracker.update(truncated(snapshot({}))), std::nullopt);
        EXPECT_EQ(tracker.update(open)->reference(), first) << "a truncated snapshot drops no record";

        // A complete snapshot without the window means that it closed, and its record is dropped.
        // Compare the truncated one above, which shows the same empty list.
        EXPECT_EQ(tracker.update(snapshot({})), std::nullopt);
        const std::string reopened = tracker.update(open)->reference();
        // Process id and handle are the same as before and just the creation time differs, as when
        // the system hands out an id again. The key includes that time, so the tracker takes this
        // for another window and does not pass on the old record.
        const std::optional<WindowsProjectContext> restarted =
            tracker.update(snapshot({cubaseWindow("0x1a0", row.title, false, "133512345699999999")}));
        ASSERT_TRUE(restarted);
        EXPECT_EQ(restarted->windowKey(), key("0x1a0", "133512345699999999"));
        // The name's reference is made from the name alone and so comes out the same after
        // reopening and after a restart. An unsaved one is made anew each time.
        if (row.named) {
            EXPECT_EQ(reopened, first);
            EXPECT_EQ(restarted->reference(), first);
        } else {
            EXPECT_TRUE(CubaseProjectIdentity::isTemporary(reopened)) << reopened;
            EXPECT_NE(reopened, first);
            EXPECT_NE(restarted->reference(), reopened);
        }
    }
}

TEST(WindowsProjectTracker, TheSameSnapshotGivesEqualContexts) {
    // Both settings matter. With recall on, the reference follows from the name; with recall off
    // it is random, so equal contexts there show that repeated updates reuse the window's record
    // instead of making a new reference.
    for (const bool automaticRecall : {true, false}) {
        SCOPED_TRACE(automaticRecall ? "automatic recall" : "no automatic recall");
        WindowsProjectTracker tracker(automaticRecall);
        const WindowsWindowSnapshot both =
            snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true),
                      cubaseWindow("0x2b4", "Cubase Pro Project - Untitled1")});
        const std::optional<WindowsProjectContext> first = tracker.update(both);
        ASSERT_TRUE(first);
        EXPECT_EQ(tracker.update(both), first);
        EXPECT_EQ(tracker.update(both), first);
    }
}

TEST(WindowsProjectTracker, ANameWithAnAccentKeepsItsRecordWhateverItsComposition) {
    // Automatic recall is off so that the reference is random. An equal reference for both
    // spellings then shows that "e" with U+0301 and the single character U+00E9 were taken for the
    // same name, not merely that two names gave the same text.
    WindowsProjectTracker tracker(false);
    const std::string composed =
        tracker.update(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Caf\u00E9")}))->reference();
    const std::optional<WindowsProjectContext> decomposed =
        tracker.update(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Cafe\u0301")}));
    ASSERT_TRUE(decomposed);
    EXPECT_EQ(decomposed->reference(), composed);
    // The name is given in composed form even though this title was decomposed.
    EXPECT_EQ(decomposed->name(), "Caf\u00E9");
}

// Each row is compared with one fixed context, and apart from the first two rows it differs from
// that context in a single value.
struct EqualityCase {
    std::string name;
    WindowsProjectContext other;
    bool equal;
};

// Compared are the reference, window key, name, file path, count and foreground. Texts are equal
// when they are canonically equivalent, so composed and decomposed accents match, but "Café" and
// "CAFÉ" differ. The seventh constructor argument, the lower bound of the count, takes no part; a
// test that depends on it has to look at openProjectCountIsLowerBound() or shown().
TEST(WindowsProjectContext, EqualWhenAllSixFieldsAre) {
    const WindowsProjectContext context(filmCueReference, key("0x1a0"), "Caf\u00E9",
                                        "C:\\Music\\Caf\u00E9.cpr", 2, true);
    const EqualityCase cases[] = {
        {"the same values", context, true},
        {"canonically equivalent texts",
         WindowsProjectContext(filmCueReference, key("0x1a0"), "Cafe\u0301", "C:\\Music\\Cafe\u0301.cpr", 2,
                               true),
         true},
        {"another reference",
         WindowsProjectContext("quillweave-cubase-project://name/trailer", key("0x1a0"), "Caf\u00E9",
                               "C:\\Music\\Caf\u00E9.cpr", 2, true),
         false},
        {"another window",
         WindowsProjectContext(filmCueReference, key("0x1a4"), "Caf\u00E9", "C:\\Music\\Caf\u00E9.cpr", 2,
                               true),
         false},
        {"another case of the name",
         WindowsProjectContext(filmCueReference, key("0x1a0"), "CAF\u00C9", "C:\\Music\\Caf\u00E9.cpr", 2,
                               true),
         false},
        {"no file path",
         WindowsProjectContext(filmCueReference, key("0x1a0"), "Caf\u00E9", std::nullopt, 2, true), false},
        {"another count",
         WindowsProjectContext(filmCueReference, key("0x1a0"), "Caf\u00E9", "C:\\Music\\Caf\u00E9.cpr", 1,
                               true),
         false},
        {"not in the foreground",
         WindowsProjectContext(filmCueReference, key("0x1a0"), "Caf\u00E9", "C:\\Music\\Caf\u00E9.cpr", 2,
                               false),
         false},
        // Nothing the front end is shown differs, so the same context is not announced again.
        {"the count only a lower bound",
         WindowsProjectContext(filmCueReference, key("0x1a0"), "Caf\u00E9", "C:\\Music\\Caf\u00E9.cpr", 2,
                               true, true),
         true},
    };
    for (const EqualityCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Compared in both directions, so that equality cannot depend on which context stands on
        // the left.
        EXPECT_EQ(context == row.other, row.equal);
        EXPECT_EQ(row.other == context, row.equal);
    }
    // Two contexts without a file are equal as well: a missing path matches a missing path.
    const WindowsProjectContext unlinked(filmCueReference, key("0x1a0"), "Film Cue", std::nullopt, 1, false);
    EXPECT_EQ(unlinked,
              WindowsProjectContext(filmCueReference, key("0x1a0"), "Film Cue", std::nullopt, 1, false));
}

// ---- Linking a project file ----

class WindowsProjectTrackerLink : public ::testing::Test {
protected:
    // Runs before each test of the fixture. The folder carries the test's name, so tests do not
    // see each other's files, and it is emptied first so that files of an earlier run cannot turn
    // a missing file into a present one.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Absolute, so that the Windows build makes drive-letter file URLs (file:///Z:/...).
        folder = std::filesystem::absolute(Files::pathFromUtf8(ORVIK_TEST_WORK_DIR) /
                                           "WindowsProjectTracker" / info->name());
        std::filesystem::remove_all(folder);
        // "Sub" exists so that a URL through "Sub/./../" passes a real folder.
        Files::createFolders(folder / "Sub");
        // A folder with the name of a project file: it exists and its name fits, yet it is not a
        // file, which link() has to notice.
        Files::createFolders(folder / "Folder" / "Film Cue.cpr");
    }

    // Returns the path as text in the form filePath() is expected to have. Linking succeeds with
    // the three letters written here, so the file's content plays no part in these tests.
    std::string placeFile(std::string_view name) {
        writeFixture(folder / Files::pathFromUtf8(name), "cpr");
        return pathOf(name);
    }
    std::string pathOf(std::string_view name) const {
        return Files::utf8FromPath(folder / Files::pathFromUtf8(name));
    }
    // The file URL of a path below the folder, written with "/" as given.
    Url url(std::string_view relative) const {
        // Joined as text and not as a path, so that dot segments such as "Sub/./../Untitled1.cpr"
        // reach the URL as written and link() has to resolve them.
        return Url::fromFilePath(Files::utf8FromPath(folder) + "/" + std::string(relative)).value();
    }

    std::filesystem::path folder;
};

// One attempt to link. The two flags replace the reference or the window key with one that does
// not belong to the current context.
struct LinkFailureCase {
    std::string name;
    // Optional because Url::parse() may give no URL; the test asserts that there is one before
    // using it.
    std::optional<Url> file;
    bool outdatedReference;
    bool outdatedWindow;
    ProjectAssociationError::Kind expected;
};

TEST_F(WindowsProjectTrackerLink, FailsWithTheFirstCheckThatFailsAndChangesNothing) {
    // The files with unsuitable names really exist, so those rows fail because of the name and not
    // because the file is missing.
    placeFile("Film Cue.cpr");
    placeFile("Film Cue.txt");
    placeFile("Film Cue");
    placeFile("Film Cue.cpr.bak");
    placeFile("Trailer.cpr");
    placeFile("Film Cue 2.cpr");
    using Error = ProjectAssociationError;
    // The checks run in a fixed order: first the reference and window, then the URL's kind, file
    // name and extension, and last whether the file is there. Rows with two faults fix that order:
    // Trailer.cpr with an outdated window gives changedWindow, and the missing
    // "Missing/Trailer.cpr" gives wrongFile, not unavailableFile.
    const LinkFailureCase cases[] = {
        {"an outdated reference", url("Film Cue.cpr"), true, false, Error::changedWindow},
        {"an outdated window key", url("Film Cue.cpr"), false, true, Error::changedWindow},
        {"an outdated window before a wrong file", url("Trailer.cpr"), false, true, Error::changedWindow},
        {"another project's file", url("Trailer.cpr"), false, false, Error::wrongFile},
        {"a name that only begins like the project's", url("Film Cue 2.cpr"), false, false, Error::wrongFile},
        {"another extension", url("Film Cue.txt"), false, false, Error::wrongFile},
        {"no extension", url("Film Cue"), false, false, Error::wrongFile},
        {"a backup of the project file", url("Film Cue.cpr.bak"), false, false, Error::wrongFile},
        {"not a file URL", Url::parse("https://example.com/Film%20Cue.cpr"), false, false, Error::wrongFile},
        {"a wrong file that is also missing", url("Missing/Trailer.cpr"), false, false, Error::wrongFile},
        {"a missing file", url("Missing/Film Cue.cpr"), false, false, Error::unavailableFile},
        {"a folder named like the project file", url("Folder/Film Cue.cpr"), false, false,
         Error::unavailableFile},
        {"a file URL without a usable path", Url::parse("file:///Film%00/Film%20Cue.cpr"), false, false,
         Error::unavailableFile},
    };
    // One tracker serves all rows, so a failed link that left something behind would also show in
    // the rows after it.
    WindowsProjectTracker tracker;
    const WindowsWindowSnapshot open =
        snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true)});
    const WindowsProjectContext before = tracker.update(open).value();
    for (const LinkFailureCase& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.file);
        const std::string reference =
            row.outdatedReference ? "quillweave-cubase-project://name/trailer" : before.reference();
        const std::string window = row.outdatedWindow ? key("0x2b4") : before.windowKey();
        try {
            tracker.link(*row.file, reference, window);
            // Reached when link() throws nothing, which is a failure in each of these rows.
            ADD_FAILURE() << "linked";
        } catch (const ProjectAssociationError& error) {
            EXPECT_EQ(error.kind(), row.expected);
            EXPECT_STREQ(error.what(), ProjectAssociationError::description(row.expected));
        }
        // The kept context must be untouched, and so must the records behind it: the same snapshot
        // read once more has to give the context from before the attempt.
        EXPECT_EQ(tracker.context(), before);
        EXPECT_EQ(tracker.update(open), before);
    }
}

TEST_F(WindowsProjectTrackerLink, NeedsACurrentContext) {
    placeFile("Film Cue.cpr");
    WindowsProjectTracker tracker;
    // Returns the sentence of the error, or "linked". The arguments are the same in each call and
    // fit the window opened at the end, so the results differ through the tracker's state alone.
    const auto failure = [&] {
        try {
            tracker.link(url("Film Cue.cpr"), filmCueReference, key("0x1a0"));
        } catch (const ProjectAssociationError& error) {
            return std::string(error.what());
        }
        return std::string("linked");
    };
    const std::string changed = "The Cubase project changed. Select its window and try linking again.";
    EXPECT_EQ(failure(), changed) << "before the first snapshot";
    const WindowsWindowSnapshot open =
        snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true)});
    tracker.update(truncated(snapshot({})));
    EXPECT_EQ(failure(), changed) << "after a truncated snapshot without the window";
    tracker.update(snapshot({}));
    EXPECT_EQ(failure(), changed) << "after the window closed";
    // With the window open, the very arguments refused before are accepted. The earlier failures
    // therefore came from the missing context and not from the file, reference or key.
    tracker.update(open);
    EXPECT_EQ(failure(), "linked");
}

TEST_F(WindowsProjectTrackerLink, MatchesTheFileNameIgnoringCaseAndDiacritics) {
    WindowsProjectTracker tracker;
    const WindowsWindowSnapshot open =
        snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue *", true)});
    const WindowsProjectContext before = tracker.update(open).value();
    // "FILM CÜÉ.CPR" matches the project "Film Cue": without case and diacritics, Ü becomes u and
    // É becomes e, and the extension is compared without case too.
    const std::string path = placeFile("FILM C\u00DC\u00C9.CPR");

    const WindowsProjectContext linked =
        tracker.link(url("FILM C\u00DC\u00C9.CPR"), before.reference(), before.windowKey());
    // A project with the name's reference keeps it when linked. Just the file path is added,
    // spelled as the file is and not as the project's title.
    EXPECT_EQ(linked, WindowsProjectContext(filmCueReference, key("0x1a0"), "Film Cue", path, 1, true));
    EXPECT_EQ(tracker.context(), linked);

    // Later snapshots keep the file while the window keeps its name, in the foreground or not.
    EXPECT_EQ(tracker.update(open), linked);
    const std::optional<WindowsProjectContext> behind =
        tracker.update(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue")}));
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->filePath(), path);
    EXPECT_FALSE(behind->isForeground());
    // Another name in the window is another project: the file goes.
    const std::optional<WindowsProjectContext> renamed =
        tracker.update(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue v2", true)}));
    ASSERT_TRUE(renamed);
    // "Film Cue v2" is not accepted as the same project, although it begins with the old name. The
    // window's record is replaced, and the linked file goes with it.
    EXPECT_EQ(renamed->reference(), "quillweave-cubase-project://name/film%20cue%20v2");
    EXPECT_EQ(renamed->filePath(), std::nullopt);
    EXPECT_EQ(tracker.update(open)->filePath(), std::nullopt) << "the old name does not bring the file back";
}

TEST_F(WindowsProjectTrackerLink, AnUntitledProjectTakesTheStandardisedFileReference) {
    WindowsProjectTracker tracker;
    const WindowsWindowSnapshot open =
        snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Untitled1", true),
                  cubaseWindow("0x2b4", "Cubase Pro Project - Trailer")});
    const WindowsProjectContext before = tracker.update(open).value();
    const std::string path = placeFile("Untitled1.cpr");
    // The expected reference is the URL of the plain path, while the link below uses
    // "Sub/./../Untitled1.cpr". They agree if link() resolves the dot segments before it makes the
    // reference; otherwise one file could have several references.
    const std::string fileReference = url("Untitled1.cpr").text();

    const WindowsProjectContext linked =
        tracker.link(url("Sub/./../Untitled1.cpr"), before.reference(), before.windowKey());
    EXPECT_EQ(linked, WindowsProjectContext(fileReference, key("0x1a0"), "Untitled1", path, 2, true));
    // The step from the unsaved reference to the file's reference has to be recognised as the
    // first save of the same project.
    EXPECT_TRUE(CubaseProjectIdentity::isFirstSave(before.reference(), linked.reference(), true));
    // The project keeps the file reference, so its mappings stay with the file.
    EXPECT_EQ(tracker.update(open), linked);
    // Trailer has closed, the window is in the background and its title has a star. Count and
    // foreground follow the new snapshot, while reference and file come from the window's record.
    EXPECT_EQ(tracker.update(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Untitled1 *")})),
              WindowsProjectContext(fileReference, key("0x1a0"), "Untitled1", path, 1, false));
    // The old unsaved reference is outdated now.
    EXPECT_THROW(tracker.link(url("Untitled1.cpr"), before.reference(), before.windowKey()),
                 ProjectAssociationError);
}

TEST_F(WindowsProjectTrackerLink, WithoutAutomaticRecallANamedProjectTakesTheFileReference) {
    // With recall off even "Film Cue" begins with an unsaved reference. Linking then gives it the
    // file's URL as reference, as for an untitled project, where with recall on it would keep the
    // name's reference.
    WindowsProjectTracker tracker(false);
    const WindowsWindowSnapshot open =
        snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true)});
    const WindowsProjectContext before = tracker.update(open).value();
    EXPECT_TRUE(isUnsavedOf(before.reference(), "Film Cue")) << before.reference();
    const std::string path = placeFile("Film Cue.cpr");

    const WindowsProjectContext linked =
        tracker.link(url("Film Cue.cpr"), before.reference(), before.windowKey());
    EXPECT_EQ(linked,
              WindowsProjectContext(url("Film Cue.cpr").text(), key("0x1a0"), "Film Cue", path, 1, true));
    EXPECT_EQ(tracker.update(open), linked);
    // Linking again, to the same file, gives the same context.
    EXPECT_EQ(tracker.link(url("Film Cue.cpr"), linked.reference(), linked.windowKey()), linked);
}

// The linked context stands for the same snapshot: a count that was only a lower bound stays one.
TEST_F(WindowsProjectTrackerLink, AContextOfATruncatedSnapshotStaysALowerBoundWhenLinked) {
    WindowsProjectTracker tracker;
    const WindowsProjectContext before =
        tracker.update(truncated(snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true)})))
            .value();
    const std::string path = placeFile("Film Cue.cpr");
    const WindowsProjectContext linked =
        tracker.link(url("Film Cue.cpr"), before.reference(), before.windowKey());
    EXPECT_EQ(linked.filePath(), path);
    // Compared through shown(), because == on contexts ignores the lower bound and would not
    // notice its loss. The expected text ends in "of at least 1".
    EXPECT_EQ(shown(linked), selected("Film Cue", "0x1a0", true, 1, true));
}

TEST_F(WindowsProjectTrackerLink, ACopyOfTheTrackerCanTryALinkWithoutChangingTheOriginal) {
    WindowsProjectTracker tracker;
    const WindowsWindowSnapshot open =
        snapshot({cubaseWindow("0x1a0", "Cubase Pro Project - Film Cue", true)});
    const WindowsProjectContext before = tracker.update(open).value();
    placeFile("Film Cue.cpr");
    // Copied after update(), so the copy has the context and the window's record that link()
    // needs.
    WindowsProjectTracker copy = tracker;
    EXPECT_TRUE(copy.link(url("Film Cue.cpr"), before.reference(), before.windowKey()).filePath());
    EXPECT_EQ(tracker.context(), before);
    // Reads the snapshot again to show that the records are not shared either: if the copy's link
    // had reached the original's record, the file path would appear here.
    EXPECT_EQ(tracker.update(open), before);
}

TEST(ProjectAssociationError, SentencesAndEquality) {
    using Error = ProjectAssociationError;
    EXPECT_STREQ(Error(Error::changedWindow).what(),
                 "The Cubase project changed. Select its window and try linking again.");
    EXPECT_STREQ(Error(Error::wrongFile).what(), "Choose the .cpr file for the displayed Cubase project.");
    EXPECT_STREQ(Error(Error::unavailableFile).what(), "The selected Cubase project file is unavailable.");
    // Errors are equal when their kinds are. Equal errors also need equal hashes, as std::hash
    // requires for use in unordered containers.
    EXPECT_EQ(Error(Error::wrongFile), Error(Error::wrongFile));
    EXPECT_FALSE(Error(Error::wrongFile) == Error(Error::unavailableFile));
    EXPECT_EQ(std::hash<Error>()(Error(Error::wrongFile)), std::hash<Error>()(Error(Error::wrongFile)));
}

} // namespace

} // namespace WindowsProjectTrackerTestFile
