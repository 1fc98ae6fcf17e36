#include "MappingWorkspace.hpp"
#include "MappingWorkspaceFixture.hpp"
#include "OrvikSessionStatus.hpp"
#include "TestFiles.hpp"
#include "TrackSnapshots.hpp"
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace WorkspaceFixture;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* const waitForCapture = "Wait for a current Cubase project and track capture.";
const char* const differentProject =
    "The stored profile belongs to a different project. Import it explicitly to review its assignments.";
const char* const orderDiffers = "The saved mapping order differs from Cubase. Review Reconcile before continuing.";

class MappingWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = Files::pathFromUtf8(ORVIK_TEST_WORK_DIR) / "MappingWorkspace" / info->name();
        fs::remove_all(folder);
        workspace = std::make_unique<MappingWorkspace>(folder);
        workspace->diagnostic = [this](const std::string& title, const std::string& detail) {
            diagnostics.emplace_back(title, detail);
        };
        workspace->onBankAssignment = [this](const std::string& bytes) { assigned.push_back(json::parse(bytes)); };
    }

    void write(const fs::path& file, const json& document) {
        Files::createFolders(file.parent_path());
        Files::writeAtomically(file, JsonWriter::compact(document));
    }

    // The current project with rows 1..n named as given, all added to the profile.
    void mapped(const std::string& project, const MappingWorkspace::Capture& capture) {
        workspace->view(project, capture);
        workspace->addTracks(std::nullopt);
    }

    MappingStore& store() { return *workspace->active(); }

    std::string hold() {
        MappingWorkspace::RepairState* state = workspace->repairState(*workspace->projectReference());
        return state && state->hold ? *state->hold : "";
    }

    // The workspace's refusal, as a sentence; "" when the call went through.
    template <typename Call> std::string refusal(Call call) {
        try {
            call();
        } catch (const MappingWorkspaceError& error) {
            return error.description;
        }
        return "";
    }

    fs::path folder;
    std::unique_ptr<MappingWorkspace> workspace;
    std::vector<std::pair<std::string, std::string>> diagnostics;
    std::vector<json> assigned;
};

} // namespace

// Profile files and opening.

TEST_F(MappingWorkspaceTest, ProfilesLieInTheirFolderUnderSafeNames) {
    struct Row {
        const char* name;
        std::string reference;
        std::string folder;
        std::string prefix;
    };
    const Row table[] = {
        {"named project", named("Take 2: Strings"), "Profiles", "take 2_ strings.cubase-name-"},
        {"unsaved project", unsaved("Sketch"), "Sessions", "Sketch.cubase-"},
        {"linked project file", projectFile("/music/Score.cpr"), "Profiles", "Score.cubase-"},
        {"a slash pair becomes two underscores", unsaved("a//b"), "Sessions", "a__b.cubase-"},
        {"a device name gets a prefix", named("con"), "Profiles", "_con.cubase-name-"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        fs::path file = workspace->location(row.reference);
        EXPECT_EQ(file.parent_path(), folder / row.folder);
        std::string name = Files::utf8FromPath(file.filename());
        EXPECT_TRUE(name.starts_with(row.prefix)) << name;
        EXPECT_EQ(name.size(), row.prefix.size() + 12 + 5) << name;
        EXPECT_TRUE(name.ends_with(".json"));
    }
}

TEST_F(MappingWorkspaceTest, ANewProfileBelongsToItsProjectFromItsOnlyWrite) {
    std::string project = named("Strings");
    workspace->view(project, std::nullopt);
    ASSERT_NE(workspace->active(), nullptr);
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_TRUE(diagnostics.empty());
    MappingProfileSnapshot onDisk = MappingProfileSnapshot::decode(Files::read(store().fileURL()));
    EXPECT_EQ(onDisk.projectPath, project);
    // Fault: the profile was first written empty and unbound, then bound in a second save; a process ended
    // between the two left a file that blocked legacy adoption. One write leaves no backup of an empty file.
    EXPECT_FALSE(Files::exists(store().backupURL()));

    // Opened once: back to the project later, the same store, without reading the file again.
    MappingStore* first = workspace->active();
    workspace->view(named("Other"), std::nullopt);
    fs::remove(first->fileURL());
    workspace->view(project, std::nullopt);
    EXPECT_EQ(workspace->active(), first);
    EXPECT_FALSE(Files::exists(first->fileURL()));
}

TEST_F(MappingWorkspaceTest, ANewNamedProjectAdoptsTheNewestLegacyProfileOfItsName) {
    fs::path linked = folder / "Profiles" / "Strings.cubase-111111111111.json";
    fs::path session = folder / "Sessions" / "Strings.cubase-222222222222.json";
    write(linked, profile({{1, "Violin"}}, projectFile("/music/Strings.cpr")));
    write(session, profile({{1, "Cello"}, {2, "Bass"}}, unsaved("Strings")));
    write(folder / "Profiles" / "named.json", profile({{1, "Named"}}, named("strings")));
    write(folder / "Profiles" / "empty.json", profile({}, unsaved("Strings")));
    write(folder / "Sessions" / "other.json", profile({{1, "Flute"}}, unsaved("Winds")));
    auto now = fs::file_time_type::clock::now();
    fs::last_write_time(linked, now - std::chrono::hours(2));
    fs::last_write_time(session, now - std::chrono::hours(1));
    std::string linkedBytes = Files::read(linked);
    std::string sessionBytes = Files::read(session);

    std::string project = named("Strings");
    workspace->view(project, std::nullopt);
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_EQ(store().name(1), "Cello");
    EXPECT_EQ(store().name(2), "Bass");
    EXPECT_EQ(diagnostics, (decltype(diagnostics){{"Project recall upgraded", "Preserved the latest mappings for strings."}}));
    EXPECT_EQ(Files::read(linked), linkedBytes);
    EXPECT_EQ(Files::read(session), sessionBytes);
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(store().fileURL())).trackIndexToName.size(), 2u);

    // Only named references adopt.
    diagnostics.clear();
    workspace->view(unsaved("Strings"), std::nullopt);
    EXPECT_TRUE(store().allMappedIndices().empty());
    workspace->view(projectFile("/elsewhere/Strings.cpr"), std::nullopt);
    EXPECT_TRUE(store().allMappedIndices().empty());
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(MappingWorkspaceTest, AnotherProjectsProfileIsShownAsRefusedWithoutThrowing) {
    std::string project = named("Strings");
    write(workspace->location(project), profile({{1, "Violin"}}, named("Winds")));
    uint64_t before = workspace->revision();
    // Fault: view threw the refusal into the bridge's tick on every turn.
    EXPECT_NO_THROW(workspace->view(project, rows({"Violin"})));
    EXPECT_EQ(workspace->active(), nullptr);
    EXPECT_EQ(workspace->refusal(), differentProject);
    EXPECT_EQ(workspace->revision(), before + 2);
    json state = workspace->state();
    EXPECT_EQ(state["recovery"], differentProject);
    EXPECT_EQ(state["requiresReview"], true);

    // Repeated views change nothing while the file is unchanged.
    workspace->view(project, rows({"Violin"}));
    EXPECT_EQ(workspace->revision(), before + 2);
    EXPECT_EQ(refusal([&] { workspace->addTracks(std::nullopt); }), waitForCapture);

    // Clearing replaces it: the profile is this project's from then on.
    workspace->clear();
    ASSERT_NE(workspace->active(), nullptr);
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_TRUE(store().allMappedIndices().empty());
    EXPECT_FALSE(workspace->refusal());
    EXPECT_FALSE(workspace->state().contains("recovery"));
}

TEST_F(MappingWorkspaceTest, ARefusedProfileOpensOnceItsFileChanges) {
    std::string project = named("Strings");
    write(workspace->location(project), profile({{1, "Violin"}}, named("Winds")));
    workspace->view(project, rows({"Violin"}));
    ASSERT_TRUE(workspace->refusal());
    uint64_t before = workspace->revision();
    write(workspace->location(project), profile({{1, "Violin"}, {2, "Viola"}}, ""));
    workspace->view(project, rows({"Violin"}));
    ASSERT_NE(workspace->active(), nullptr);
    EXPECT_FALSE(workspace->refusal());
    // Opened as a switch: the capture is taken afresh, and the profile without a project keeps none.
    EXPECT_EQ(workspace->revision(), before + 2);
    EXPECT_FALSE(store().projectPath());
}

TEST_F(MappingWorkspaceTest, AnUnreadableProfileOpensWithSavingPaused) {
    std::string project = named("Strings");
    Files::createFolders(workspace->location(project).parent_path());
    Files::writeAtomically(workspace->location(project), "{not json");
    workspace->view(project, rows({"Violin"}));
    ASSERT_NE(workspace->active(), nullptr);
    ASSERT_TRUE(store().recoveryMessage());
    EXPECT_EQ(refusal([&] { workspace->addTracks(std::nullopt); }), *store().recoveryMessage());
    EXPECT_EQ(Files::read(workspace->location(project)), "{not json");
    EXPECT_EQ(workspace->state()["recovery"], *store().recoveryMessage());
}

TEST_F(MappingWorkspaceTest, ACreatedFolderFailureIsThrownUnchanged) {
    fs::path blocked = folder.parent_path() / "blocked-file";
    Files::writeAtomically(blocked, "x");
    EXPECT_THROW(MappingWorkspace(blocked / "Mappings"), Files::Error);
}

// Live reconciliation.

TEST_F(MappingWorkspaceTest, ViewRaisesTheRevisionOncePerSwitchAndOncePerChangedCapture) {
    uint64_t start = workspace->revision();
    workspace->view(named("Strings"), rows({"Violin"}));
    EXPECT_EQ(workspace->revision(), start + 2);
    workspace->view(named("Strings"), rows({"Violin"}));
    EXPECT_EQ(workspace->revision(), start + 2);
    workspace->view(named("Strings"), std::nullopt);
    EXPECT_EQ(workspace->revision(), start + 3);
    EXPECT_FALSE(workspace->live());
    EXPECT_TRUE(store().currentTrackNames().empty());
    workspace->view(std::nullopt, std::nullopt);
    EXPECT_EQ(workspace->revision(), start + 4);
    EXPECT_EQ(workspace->active(), nullptr);
}

TEST_F(MappingWorkspaceTest, TheFirstCaptureBecomesTheBaselineOnlyWhenEveryStoredNameMatches) {
    struct Row {
        const char* name;
        MappingWorkspace::Capture capture;
        std::string hold;
    };
    const Row table[] = {
        {"same names, extra unmapped rows", rows({"Violin", "Cello", "Flute"}), ""},
        {"swapped rows", rows({"Cello", "Violin"}), orderDiffers},
        {"a name differing in case", rows({"violin", "Cello"}), orderDiffers},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        std::string project = named(row.name);
        write(workspace->location(project), profile({{1, "Violin"}, {2, "Cello"}}, project));
        workspace->view(project, row.capture);
        EXPECT_EQ(hold(), row.hold);
        EXPECT_EQ(workspace->repairState(project)->engine.state.isReady(), row.hold.empty());
    }
}

TEST_F(MappingWorkspaceTest, ProfilesOfNoOrAnotherProjectAreNeverReconciled) {
    std::string project = named("Strings");
    write(workspace->location(project), profile({{1, "Violin"}}, ""));
    workspace->view(project, rows({"Cello", "Violin"}));
    EXPECT_EQ(workspace->repairState(project), nullptr);
    EXPECT_EQ(store().name(1), "Violin");
}

// Row editing.

TEST_F(MappingWorkspaceTest, TheEditGuardRefusesWithoutProjectOrCapture) {
    struct Row {
        const char* name;
        std::optional<std::string> project;
        std::optional<MappingWorkspace::Capture> capture;
    };
    const Row table[] = {
        {"no project", std::nullopt, rows({"Violin"})},
        {"no capture", named("Strings"), std::nullopt},
        {"an empty capture", named("Strings"), MappingWorkspace::Capture{}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        workspace->view(row.project, row.capture);
        uint64_t before = workspace->revision();
        EXPECT_EQ(refusal([&] { workspace->addTracks(std::nullopt); }), waitForCapture);
        EXPECT_EQ(refusal([&] { workspace->clear(); }), waitForCapture);
        EXPECT_EQ(workspace->revision(), before);
    }
}

TEST_F(MappingWorkspaceTest, AddingTracksTakesNamesFromTheCapture) {
    std::string project = named("Strings");
    write(workspace->location(project),
          profile({{3, "Old Oboe"}}, project, {{"trackIndexToPC", {{"3", 7}}}, {"trackIndexToChannel", {{"3", 4}}}}));
    workspace->view(project, rows({"Flute", " ", "Oboe"}));
    uint64_t before = workspace->revision();
    workspace->addTracks(std::nullopt);
    EXPECT_EQ(store().allMappedIndices(), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(store().name(3), "Old Oboe");
    EXPECT_EQ(workspace->revision(), before + 1);

    workspace->addTracks(std::vector<int64_t>{3, 2, 3});
    EXPECT_EQ(store().name(3), "Oboe");
    EXPECT_EQ(store().pc(3), 7);
    EXPECT_EQ(store().channel(3), 4);
    EXPECT_EQ(store().name(2), "Track 2");
    EXPECT_EQ(store().channel(2), 1);
    EXPECT_EQ(store().eventType(2), MappingEventType::programChange);

    for (std::vector<int64_t> list : {std::vector<int64_t>{}, std::vector<int64_t>{9}}) {
        uint64_t now = workspace->revision();
        EXPECT_EQ(refusal([&] { workspace->addTracks(list); }), "The selected tracks are no longer in the current capture.");
        EXPECT_EQ(workspace->revision(), now);
    }
}

TEST_F(MappingWorkspaceTest, AddingTracksBindsTheProfileAndMakesTheCaptureTheBaseline) {
    std::string project = named("Strings");
    write(workspace->location(project), profile({{1, "Violin"}}, named("Winds")));
    write(workspace->location(named("Brass")), profile({{2, "Horn"}}, ""));
    workspace->view(named("Brass"), rows({"Trumpet", "Trombone"}));
    EXPECT_EQ(hold(), "");
    workspace->addTracks(std::vector<int64_t>{2});
    EXPECT_EQ(store().projectPath(), named("Brass"));
    EXPECT_TRUE(workspace->repairState(named("Brass"))->engine.state.isReady());
}

TEST_F(MappingWorkspaceTest, ClearingSavesOnceSoRecoverBringsTheMappingsBack) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola"}));
    workspace->clear();
    EXPECT_TRUE(store().allMappedIndices().empty());
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_TRUE(workspace->repairState(project)->engine.state.isReady());
    // Fault: clearing saved twice (emptied, then bound), so the backup held the empty profile.
    workspace->recoverBackup();
    EXPECT_EQ(store().name(1), "Violin");
    EXPECT_EQ(store().name(2), "Viola");
}

TEST_F(MappingWorkspaceTest, ANewLibraryRaisesTheRevisionOnlyWhenItDiffers) {
    uint64_t start = workspace->revision();
    workspace->receiveLibrary(std::nullopt);
    EXPECT_EQ(workspace->revision(), start);
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    EXPECT_EQ(workspace->revision(), start + 1);
    workspace->receiveLibrary(library({{"b1", "Shorts"}}));
    workspace->receiveLibrary(std::nullopt);
    EXPECT_EQ(workspace->revision(), start + 3);
}

// Profile operations.

TEST_F(MappingWorkspaceTest, SavingAnUnsavedProjectCarriesItsProfileToTheNewName) {
    std::string sketch = unsaved("Sketch");
    mapped(sketch, rows({"Piano"}));
    std::string sketchBytes = Files::read(store().fileURL());
    workspace->associateSession(sketch, named("Sonata"));
    EXPECT_EQ(store().projectPath(), named("Sonata"));
    EXPECT_EQ(store().name(1), "Piano");
    EXPECT_EQ(Files::read(workspace->location(sketch)), sketchBytes);
}

TEST_F(MappingWorkspaceTest, AssociatingToANameThatAdoptsALegacyProfileCopiesNothing) {
    write(folder / "Sessions" / "Sonata.cubase-333333333333.json", profile({{1, "Cello"}}, unsaved("Sonata")));
    std::string sketch = unsaved("Sketch");
    mapped(sketch, rows({"Piano"}));
    workspace->associateSession(sketch, named("Sonata"));
    EXPECT_EQ(store().name(1), "Cello");
}

TEST_F(MappingWorkspaceTest, AssociatingRefusesChangedOrUnlinkableReferences) {
    const std::string sentence = "The project changed before its mappings could be linked.";
    std::string project = named("Score");
    workspace->view(project, std::nullopt);
    struct Row {
        const char* name;
        std::string from;
        std::string to;
        std::string error;
    };
    const Row table[] = {
        {"not the current project", named("Other"), projectFile("/m/Score.cpr"), sentence},
        {"a file of another kind", project, projectFile("/m/Score.txt"), sentence},
        {"an unsaved reference", project, unsaved("Score"), sentence},
        {"the same reference", project, project, ""},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        uint64_t revision = workspace->revision();
        EXPECT_EQ(refusal([&] { workspace->associateSession(row.from, row.to); }), row.error);
        EXPECT_EQ(workspace->projectReference(), project);
        EXPECT_EQ(workspace->revision(), revision);
    }
}

TEST_F(MappingWorkspaceTest, SaveExportAndRecoverNeedAnActiveProfile) {
    EXPECT_EQ(refusal([&] { workspace->save(); }), "Open a Cubase mapping workspace first.");
    EXPECT_EQ(refusal([&] { workspace->exportProfile(folder / "x.json"); }), "There is no mapping workspace to save.");
    EXPECT_EQ(refusal([&] { workspace->recoverBackup(); }), "There is no mapping workspace to recover.");

    std::string project = named("Strings");
    Files::createFolders(workspace->location(project).parent_path());
    Files::writeAtomically(workspace->location(project), "{broken");
    workspace->view(project, std::nullopt);
    EXPECT_EQ(refusal([&] { workspace->save(); }), *store().recoveryMessage());
    EXPECT_EQ(Files::read(workspace->location(project)), "{broken");
    uint64_t revision = workspace->revision();
    std::string failed = refusal([&] { workspace->recoverBackup(); });
    EXPECT_TRUE(failed.starts_with("Recovery failed: ")) << failed;
    EXPECT_TRUE(failed.ends_with(". The original file is preserved.")) << failed;
    EXPECT_EQ(workspace->revision(), revision + 1);
}

// Front-end mapping state.

TEST_F(MappingWorkspaceTest, TheMappingStateWithoutAProfileHoldsOnlyTheHead) {
    json state = workspace->state();
    EXPECT_EQ(state, json({{"revision", workspace->revision()}, {"rows", json::array()}, {"canRecover", false},
                           {"captureAvailable", false}, {"projectLinked", false}}));
    workspace->view(unsaved("Sketch"), std::nullopt);
    state = workspace->state();
    EXPECT_EQ(state["projectLinked"], false);
    EXPECT_EQ(state["project"], unsaved("Sketch"));
    EXPECT_EQ(state["projectName"], "Sketch");
}


// Project assignments.

TEST_F(MappingWorkspaceTest, ProjectAssignmentsCarryReadinessAndStatus) {
    auto decode = [](const std::optional<OSCMessage>& message) {
        EXPECT_TRUE(message);
        EXPECT_EQ(message->address, "/quillweave/project/assignments");
        return json::parse(std::get<std::string>(message->arguments.at(0)));
    };
    json none = decode(workspace->projectAssignments("r1", std::nullopt, true, true));
    EXPECT_EQ(none, json({{"requestID", "r1"}, {"ready", false}, {"bankIDs", json::array()}, {"revision", 1},
                          {"daw", "Cubase"}, {"platform", "windows"}, {"trackCount", 0}, {"mappingCount", 0},
                          {"sessionStatus", OrvikSessionStatus::resolve([] {
                               OrvikSessionStatus::Context context;
                               context.daw = "Cubase";
                               context.hostRunning = true;
                               context.ipadConnected = true;
                               return context;
                           }()).toJson()}}));
    EXPECT_EQ(none["sessionStatus"]["code"], "project_required");

    mapped(named("Strings"), rows({"Violin", "Viola", "Cello"}));
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    json ready = decode(workspace->projectAssignments("r2", std::string("Viola"), true, true));
    EXPECT_EQ(ready["ready"], true);
    EXPECT_EQ(ready["trackCount"], 3);
    EXPECT_EQ(ready["projectName"], "strings.cpr");
    EXPECT_EQ(ready["selectionName"], "Viola");
    EXPECT_EQ(ready["sessionStatus"]["code"], "ready");
    EXPECT_EQ(ready["revision"], 2);

    store().setProjectPath(named("Winds"));
    json mismatch = decode(workspace->projectAssignments("r3", std::nullopt, true, true));
    EXPECT_EQ(mismatch["ready"], false);
    EXPECT_EQ(mismatch["sessionStatus"]["code"], "mapping_review");
    EXPECT_EQ(workspace->assignmentRevision(), 3u);
}
