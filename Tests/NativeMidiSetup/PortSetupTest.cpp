/*
 * Runs PortSetup against FakeMidiServices, whose table of calls stands between the setup logic and
 * the system, so no real port is touched. A test arranges endpoints and failures in a fake, builds
 * a PortSetup on its table, calls ensure or list, and then checks the returned text and what the
 * fake recorded. An empty optional means success; a string is the failure text. The table works on
 * the live fake, so changes made after table() still count, and the fake has to outlive it. Tests
 * with several rows use a new local fake per row, which keeps the records apart.
 */
#include "PortSetup.hpp"
#include "FakeMidiServices.hpp"
#include "LoopbackPort.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string conflictText =
    "Another MIDI provider is using the Quill-Weave port names. Quit loopMIDI before using native MIDI.";

class PortSetupTest : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration, and each of these three needs the one
    // before it.
    FakeMidiServices fake;
    MidiServices table = fake.table();
    PortSetup setup{table};

    std::vector<std::u16string> createdNames() const {
        std::vector<std::u16string> names;
        for (const MidiServices::Definition& d : fake.created)
            names.push_back(d.name);
        return names;
    }

    std::vector<std::string> listLines() {
        std::vector<std::string> lines;
        // Each line is copied into a string, because a view is only sure to be valid during the
        // callback.
        std::optional<std::string> failure =
            setup.list([&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(failure, std::nullopt);
        return lines;
    }
};

// A failed version query counts as too old, and 26200 is the first build accepted.
TEST_F(PortSetupTest, VersionCheckComesFirstAndLeavesComAlone) {
    struct Row {
        std::optional<uint32_t> build;
        bool passes;
    };
    for (const Row& row :
         std::vector<Row>{{std::nullopt, false}, {26199, false}, {26200, true}, {30000, true}}) {
        SCOPED_TRACE(row.build ? std::to_string(*row.build) : "query failed");
        FakeMidiServices local;
        local.build = row.build;
        // With every port in place, the accepted rows have nothing to create and end in plain
        // success.
        local.addAllPorts();
        MidiServices calls = local.table();
        std::optional<std::string> failure = PortSetup(calls).ensure();
        if (row.passes) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(local.comInitialised, 1);
        } else {
            EXPECT_EQ(failure, "Native MIDI requires Windows 11 25H2 or newer");
            // One recorded call proves that the refusal came before COM or the MIDI services were
            // asked for anything.
            EXPECT_EQ(local.calls, std::vector<std::string>{"osBuild"});
            EXPECT_EQ(local.comInitialised + local.comUninitialised, 0);
        }
    }
}

// Even a run that changes nothing initialises and uninitialises COM once.
TEST_F(PortSetupTest, PortsInPlaceAreLeftUnchanged) {
    fake.addAllPorts();
    // An endpoint without MIDI 1.0 ports is judged by its name alone.
    fake.endpoints[2].legacyNames.clear();
    EXPECT_EQ(setup.ensure(), std::nullopt);
    EXPECT_TRUE(fake.created.empty());
    EXPECT_TRUE(fake.removed.empty());
    EXPECT_EQ(fake.comInitialised, 1);
    EXPECT_EQ(fake.comUninitialised, 1);
}

// The table order is feedback, commands, performance. Commands exists already, so the two
// creations recorded are feedback and then performance.
TEST_F(PortSetupTest, MissingPortsAreCreatedInTableOrder) {
    fake.addLoopback(u"Quill-Weave Orvik Commands", u"quillweave-orvik-commands-v1");
    EXPECT_EQ(setup.ensure(), std::nullopt);
    ASSERT_EQ(fake.created.size(), 2u);
    EXPECT_EQ(fake.created[0].name, u"Quill-Weave Orvik Feedback");
    EXPECT_EQ(fake.created[0].uniqueId, u"quillweave-orvik-feedback-v1");
    EXPECT_EQ(fake.created[1].name, u"Quill-Weave MIDI");
    EXPECT_EQ(fake.created[1].uniqueId, u"quillweave-orvik-performance-v1");
    for (const MidiServices::Definition& d : fake.created)
        EXPECT_EQ(d.description, u"Managed by Quill-Weave Orvik for Cubase");
    EXPECT_TRUE(fake.removed.empty());
}

TEST_F(PortSetupTest, DriftedPortIsRemovedWaitedForAndRecreated) {
    struct Row {
        const char* what;
        std::u16string entryName;
        std::u16string legacyName;
    };
    // Either name can mark a port as drifted: the endpoint's own or that of its MIDI 1.0 port, as
    // the second row shows. The third row shows that the comparison is case-sensitive.
    const std::vector<Row> rows = {
        {"older endpoint name", u"Orvik Commands", u"Orvik Commands"},
        {"MIDI 1.0 port of another name", u"Quill-Weave Orvik Commands", u"Quill-Weave Orvik Commands [1]"},
        {"name differing in case only", u"quill-weave orvik commands", u"quill-weave orvik commands"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeMidiServices local;
        local.addAllPorts();
        local.endpoints[1].name = row.entryName;
        local.endpoints[1].legacyNames = {row.legacyName};
        // Noted before ensure runs, because the removal takes the endpoint away.
        const MidiGuid drifted = local.endpoints[1].removalId;
        local.lingerMs = 120; // still there at 0, 50 and 100 ms after the removal
        MidiServices calls = local.table();

        EXPECT_EQ(PortSetup(calls).ensure(), std::nullopt);
        EXPECT_EQ(local.removed, std::vector<MidiGuid>{drifted});
        // The questions at 0, 50 and 100 ms still find the endpoint and each is followed by a
        // sleep; the one at 150 ms finds it gone, which makes three sleeps of 50.
        EXPECT_EQ(local.sleeps, (std::vector<uint32_t>{50, 50, 50}));
        ASSERT_EQ(local.created.size(), 1u);
        EXPECT_EQ(local.created[0].name, u"Quill-Weave Orvik Commands");
        EXPECT_EQ(local.created[0].uniqueId, u"quillweave-orvik-commands-v1");
        EXPECT_EQ(local.created[0].description, u"Managed by Quill-Weave Orvik for Cubase");
        // The first question comes right after the removal.
        auto removal = std::find(local.calls.begin(), local.calls.end(), "removeLoopback");
        ASSERT_NE(removal, local.calls.end());
        EXPECT_EQ(*std::next(removal), "loopbackExists");
    }
}

TEST_F(PortSetupTest, OnlyTheFirstFindableEntryOfAPortCounts) {
    // Ahead of both: an entry whose endpoint vanished and one of another unique identifier.
    auto prepare = [](FakeMidiServices& local) {
        FakeMidiServices::Endpoint& gone =
            local.addLoopback(u"Orvik Feedback", u"quillweave-orvik-feedback-v1");
        gone.findable = false;
        gone.legacyNames.clear();
        local.addLoopback(u"Someone Else", u"someone-else-v1");
    };

    {
        SCOPED_TRACE("drifted entry behind the skipped ones");
        FakeMidiServices local;
        prepare(local);
        const MidiGuid first =
            local.addLoopback(u"Orvik Feedback (old)", u"quillweave-orvik-feedback-v1").removalId;
        // The other two ports are correct, so any change recorded below concerns feedback.
        local.addLoopback(u"Quill-Weave Orvik Commands", u"quillweave-orvik-commands-v1");
        local.addLoopback(u"Quill-Weave MIDI", u"quillweave-orvik-performance-v1");
        MidiServices calls = local.table();
        EXPECT_EQ(PortSetup(calls).ensure(), std::nullopt);
        // The removal goes by the id of the first findable feedback entry, and one creation
        // replaces it.
        EXPECT_EQ(local.removed, std::vector<MidiGuid>{first});
        ASSERT_EQ(local.created.size(), 1u);
        EXPECT_EQ(local.created[0].uniqueId, u"quillweave-orvik-feedback-v1");
    }
    {
        SCOPED_TRACE("correct entry ahead of a drifted one");
        FakeMidiServices local;
        prepare(local);
        local.addLoopback(u"Quill-Weave Orvik Feedback", u"quillweave-orvik-feedback-v1");
        local.addLoopback(u"Orvik Feedback (old)", u"quillweave-orvik-feedback-v1");
        local.addLoopback(u"Quill-Weave Orvik Commands", u"quillweave-orvik-commands-v1");
        local.addLoopback(u"Quill-Weave MIDI", u"quillweave-orvik-performance-v1");
        MidiServices calls = local.table();
        EXPECT_EQ(PortSetup(calls).ensure(), std::nullopt);
        // Once a correct entry is found, a later drifted one with the same identifier is neither
        // removed nor treated as a conflict.
        EXPECT_TRUE(local.removed.empty());
        EXPECT_TRUE(local.created.empty());
    }
}

TEST_F(PortSetupTest, ConflictingProviderLeavesEveryPortUntouched) {
    struct Row {
        const char* what;
        std::function<void(FakeMidiServices&)> add;
    };
    // A wanted name is in conflict when its holder is not the port meant to carry it, whether that
    // is another transport, a loopback with a different identifier or, in the third row, one of
    // our own endpoints. In the last row the holder cannot be looked up, and that counts as a
    // conflict too.
    const std::vector<Row> rows = {
        {"port of another transport", [](FakeMidiServices& f) { f.addForeignPort(u"Quill-Weave MIDI"); }},
        {"basic loopback of another unique identifier",
         [](FakeMidiServices& f) { f.addLoopback(u"Quill-Weave MIDI", u"quillweave-midi-by-hand"); }},
        {"our feedback endpoint carrying the performance name",
         [](FakeMidiServices& f) {
             f.addLoopback(u"Quill-Weave Orvik Feedback", u"quillweave-orvik-feedback-v1")
                 .legacyNames.push_back(u"Quill-Weave MIDI");
         }},
        {"endpoint that cannot be found",
         [](FakeMidiServices& f) { f.addForeignPort(u"Quill-Weave Orvik Feedback").findable = false; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeMidiServices local;
        // Left alone, the first port would be created and the second migrated.
        local.addLoopback(u"Orvik Commands", u"quillweave-orvik-commands-v1");
        row.add(local);
        MidiServices calls = local.table();
        EXPECT_EQ(PortSetup(calls).ensure(), conflictText);
        // Both lists stay empty because all names are checked before the first change, so a
        // conflict over a later port also protects the earlier ones.
        EXPECT_TRUE(local.created.empty());
        EXPECT_TRUE(local.removed.empty());
        EXPECT_EQ(local.comUninitialised, 1);
    }
}

TEST_F(PortSetupTest, RefusedRemovalFailsTheMigration) {
    fake.addAllPorts();
    // Endpoint 0 is the feedback port; the old name makes ensure try to remove it.
    fake.endpoints[0].name = u"Orvik Feedback";
    fake.removalRefused = true;
    EXPECT_EQ(setup.ensure(), "Could not migrate Orvik MIDI port");
    // After a refused removal no replacement is made, and the run ends there.
    EXPECT_TRUE(fake.created.empty());
}

TEST_F(PortSetupTest, MigrationGivesUpAfterThreeSecondsLeavingThePortRemoved) {
    // The first port is missing and is made before the second one's migration times out.
    fake.addLoopback(u"Orvik Commands", u"quillweave-orvik-commands-v1");
    fake.addLoopback(u"Quill-Weave MIDI", u"quillweave-orvik-performance-v1");
    fake.lingerMs = FakeMidiServices::forever;
    // Running out of time ends the run, and what was done before is not rolled back: the new
    // feedback port stays, while commands has been removed and not made again.
    EXPECT_EQ(setup.ensure(), "Orvik MIDI name migration timed out; close Cubase and retry");
    // 60 sleeps of 50 ms add up to the 3000 ms limit.
    EXPECT_EQ(fake.sleeps, std::vector<uint32_t>(60, 50)); // polled at 0, 50, ..., 2950; given up at 3000
    EXPECT_EQ(createdNames(), std::vector<std::u16string>{u"Quill-Weave Orvik Feedback"});
    // The removal is requested once; the loop only asks whether the endpoint is still there.
    EXPECT_EQ(fake.removed.size(), 1u);
    EXPECT_EQ(fake.comUninitialised, 1);
}

TEST_F(PortSetupTest, CreationFailureCountsOnlyWhenTheEndpointIsMissing) {
    fake.creationError = u"Zugriff verweigert: Gerät belegt";
    // The system's reason is UTF-16 and comes back converted behind a fixed prefix. One recorded
    // creation shows that the first real failure stops the run.
    EXPECT_EQ(setup.ensure(), "Could not create native MIDI port: Zugriff verweigert: Gerät belegt");
    EXPECT_EQ(fake.created.size(), 1u);

    FakeMidiServices anyway;
    anyway.creationError = u"The endpoint could not be started";
    anyway.creationMakesEndpointAnyway = true;
    MidiServices calls = anyway.table();
    // Here each creation reports an error, yet its endpoint appears. What counts is whether the
    // endpoint exists, so all three ports are tried and the run succeeds.
    EXPECT_EQ(PortSetup(calls).ensure(), std::nullopt);
    EXPECT_EQ(anyway.created.size(), 3u);
}

// Unlike the version check, these two run with COM initialised, so each failure must still
// uninitialise it once. No port exists here, so a run that went past the check would show up as a
// creation.
TEST_F(PortSetupTest, UnavailableServicesFailBeforeAnyChange) {
    struct Row {
        bool api;
        bool loopback;
        std::string text;
    };
    for (const Row& row : std::vector<Row>{
             {false, true, "Windows MIDI Services is unavailable or in legacy mode"},
             {true, false, "Microsoft MIDI 1.0 loopback component is not installed"},
         }) {
        SCOPED_TRACE(row.text);
        FakeMidiServices local;
        local.api = row.api;
        local.loopback = row.loopback;
        MidiServices calls = local.table();
        EXPECT_EQ(PortSetup(calls).ensure(), row.text);
        EXPECT_TRUE(local.created.empty());
        EXPECT_EQ(local.comInitialised, 1);
        EXPECT_EQ(local.comUninitialised, 1);
    }
}

TEST_F(PortSetupTest, RaisedFailuresBecomeTextsAndComIsUninitialisedOnce) {
    struct Row {
        std::string operation;
        std::function<void()> raise;
        std::string ensureText;
        std::string listText; // empty: list does not reach the operation
    };
    auto accessDenied = [] { throw PlatformFailure(-2147024891, "Access is denied."); };
    // For a PlatformFailure, ensure adds the error number in brackets while list returns the
    // message alone. A plain runtime_error carries no number, so its message is returned as it is.
    const std::vector<Row> rows = {
        {"apiAvailable", accessDenied, "Access is denied. (-2147024891)", ""},
        {"legacyPortsNamed", accessDenied, "Access is denied. (-2147024891)", ""},
        {"loopbackEntries", accessDenied, "Access is denied. (-2147024891)", "Access is denied."},
        {"findEndpoint",
         [] {
             throw PlatformFailure(-2147483637, "The operation attempted to access data outside "
                                                "the valid range");
         },
         "The operation attempted to access data outside the valid range (-2147483637)",
         "The operation attempted to access data outside the valid range"},
        {"createLoopback", [] { throw std::runtime_error("Element not found."); }, "Element not found.", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        FakeMidiServices local;
        // One existing port gives list an endpoint to look up, and the two missing ones take
        // ensure as far as createLoopback.
        local.addLoopback(u"Quill-Weave Orvik Feedback", u"quillweave-orvik-feedback-v1");
        local.raiseAt = row.operation;
        local.raise = row.raise;
        MidiServices calls = local.table();
        EXPECT_EQ(PortSetup(calls).ensure(), row.ensureText);
        EXPECT_EQ(local.comInitialised, 1);
        EXPECT_EQ(local.comUninitialised, 1);
        if (row.listText.empty()) continue;
        // The fake still raises at the same operation, so list meets the failure on its own run;
        // the count of 2 below is one uninitialise for each run.
        std::optional<std::string> failure = PortSetup(calls).list([](std::string_view) {});
        EXPECT_EQ(failure, row.listText);
        EXPECT_EQ(local.comUninitialised, 2);
    }
}

TEST_F(PortSetupTest, FailedComInitialisationIsNotUndone) {
    // A thread that already belongs to a single-threaded apartment.
    fake.comFailure = PlatformFailure(-2147417850, "Cannot change thread mode after it is set.");
    EXPECT_EQ(setup.ensure(), "Cannot change thread mode after it is set. (-2147417850)");
    EXPECT_EQ(setup.list([](std::string_view) { ADD_FAILURE() << "nothing may be written"; }),
              "Cannot change thread mode after it is set.");
    EXPECT_EQ(fake.comUninitialised, 0);
    // Neither run goes on to ask the services anything once COM has failed.
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "apiAvailable"), 0);
}

TEST_F(PortSetupTest, ListWritesOneLinePerEndpointThatStillExists) {
    EXPECT_TRUE(listLines().empty());

    fake.addLoopback(u"Quill-Weave MIDI", u"quillweave-orvik-performance-v1");
    fake.addLoopback(u"Vanished", u"gone-v1").findable = false;
    // Non-ASCII text, a surrogate pair and an unpaired surrogate (written as U+FFFD).
    fake.addLoopback(u"Caf\u00e9 \U0001F3B9 \xD800!", u"caf\u00e9-v1");
    fake.addForeignPort(u"loopMIDI Port");
    const std::vector<std::string> lines = listLines();
    ASSERT_EQ(lines.size(), 2u);
    // The number in the id counts added endpoints: the vanished one took 2, so the next line shows
    // fake_3. The loopMIDI port is no basic loopback and gets no line.
    EXPECT_EQ(lines[0], "Quill-Weave MIDI | \\\\?\\swd#midisrv#fake_1 | quillweave-orvik-performance-v1\n");
    // Expected as UTF-8 bytes: é is C3 A9, the surrogate pair becomes the four bytes F0 9F 8E B9,
    // and the lone surrogate becomes EF BF BD.
    EXPECT_EQ(lines[1],
              "Caf\xC3\xA9 \xF0\x9F\x8E\xB9 \xEF\xBF\xBD! | \\\\?\\swd#midisrv#fake_3 | caf\xC3\xA9-v1\n");
    // listLines ran twice, once on the empty fake, and each run pairs its own initialise and
    // uninitialise.
    EXPECT_EQ(fake.comInitialised, 2);
    EXPECT_EQ(fake.comUninitialised, 2);
}

TEST_F(PortSetupTest, FailedWriteEndsTheListing) {
    fake.addAllPorts();
    int written = 0;
    std::optional<std::string> failure = setup.list([&](std::string_view) {
        // Three ports would give three lines. Throwing at the second leaves written at 2, which
        // proves that the third is never attempted; the exception comes back as the failure text,
        // and COM is still uninitialised.
        if (++written == 2) throw std::runtime_error("Could not write the MIDI port list to standard output");
    });
    EXPECT_EQ(failure, "Could not write the MIDI port list to standard output");
    EXPECT_EQ(written, 2);
    EXPECT_EQ(fake.comUninitialised, 1);
}

} // namespace
