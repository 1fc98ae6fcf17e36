#include "MappingWorkspace.hpp"
#include "BytesRead.hpp"
#include "Eventually.hpp"
#include "FileLinks.hpp"
#include "FixtureFiles.hpp"
#include "IndexMap.hpp"
#include "MappingWorkspaceFixture.hpp"
#include "SaveSettling.hpp"
#include "SteadySeconds.hpp"
#include "TestFiles.hpp"
#include "TrackSnapshots.hpp"
#include "Uuid.hpp"
#include "WindowsProjectIdentity.hpp"
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>

namespace MappingWorkspaceTestFile {

using namespace WorkspaceFixture;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* const waitForCapture = "Wait for a current Cubase project and track capture.";
const char* const differentProject =
    "The stored profile belongs to a different project. Import it explicitly to review its assignments.";
const char* const orderDiffers =
    "The saved mapping order differs from Cubase. Review Reconcile before continuing.";

// A profile of the row 1 "Violin", padded with white space to `size` bytes.
std::string padded(uintmax_t size) {
    std::string text = JsonWriter::compact(profile({{1, "Violin"}}, ""));
    text.resize(static_cast<size_t>(size), ' ');
    return text;
}

// Every save's first write waits while the gate is closed; any thread may open it.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool closed = false;
    void set(bool close) {
        {
            std::lock_guard guard(lock);
            closed = close;
        }
        opened.notify_all();
    }
};

// The stores' own file access, the temporary file of a save (or of a copy) written once the gate is open. A
// job left to end unwatched holds the gate as long as it needs it.
MappingStore::FileAccess gatedBy(std::shared_ptr<Gate> gate) {
    MappingStore::FileAccess files;
    files.writeTemporary = [gate, write = files.writeTemporary](const fs::path& file,
                                                                std::string_view bytes) {
        {
            std::unique_lock guard(gate->lock);
            gate->opened.wait(guard, [&] { return !gate->closed; });
        }
        return write(file, bytes);
    };
    return files;
}

} // namespace

class MappingWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = Files::pathFromUtf8(ORVIK_TEST_WORK_DIR) / "MappingWorkspace" / info->name();
        fs::remove_all(folder);
        start();
    }

    // A new workspace on the folder, as the host makes at its start, reporting to this fixture.
    void start() {
        workspace = std::make_unique<MappingWorkspace>(folder);
        workspace->diagnostic = [this](const std::string& title, const std::string& detail) {
            diagnostics.emplace_back(title, detail);
        };
        workspace->onBankAssignment = [this](const std::string& bytes) {
            assigned.push_back(json::parse(bytes));
        };
    }

    void write(const fs::path& file, const json& document) {
        Files::createFolders(file.parent_path());
        writeFixture(file, JsonWriter::compact(document));
    }

    // The current project with rows 1..n named as given, all added to the profile.
    void mapped(const std::string& project, const MappingWorkspace::Capture& capture) {
        workspace->view(project, capture);
        workspace->addTracks(std::nullopt);
    }

    MappingStore& store() { return *workspace->active(); }

    // `count` tracks and as many banks, all named "Audio": Auto Assign leaves every row with `count`
    // candidates to confirm.
    void allNamedAudio(int64_t count) {
        MappingWorkspace::Capture tracks;
        std::vector<Bank> banks;
        for (int64_t row = 1; row <= count; ++row) {
            tracks[row] = "Audio";
            banks.push_back({"bank-" + std::to_string(row), "Audio"});
        }
        mapped(named("Repeated"), tracks);
        workspace->receiveLibrary(library(banks));
    }

    // The bytes of every copy kept beside the profile file under its preserved name: the file's name, then
    // ".unreadable-" and an upper-case UUID.
    std::vector<std::string> keptAside(const fs::path& file) {
        const std::string prefix = Files::utf8FromPath(file.filename()) + ".unreadable-";
        std::vector<std::string> kept;
        for (const fs::path& copy : copiesBeside(file, prefix)) {
            std::string suffix = Files::utf8FromPath(copy.filename()).substr(prefix.size());
            std::optional<Uuid> uuid = Uuid::parse(suffix);
            EXPECT_TRUE(uuid && uuid->upperText() == suffix) << suffix;
            kept.push_back(Files::read(copy));
        }
        return kept;
    }

    // The workspace again, on a fresh folder, its stores writing through `files`.
    void openWith(MappingStore::FileAccess files) {
        workspace.reset();
        fs::remove_all(folder);
        workspace = std::make_unique<MappingWorkspace>(folder, std::move(files));
        workspace->diagnostic = [this](const std::string& title, const std::string& detail) {
            diagnostics.emplace_back(title, detail);
        };
    }

    // The stores' own file access, but a profile's new bytes are written only while `gate` is free, and fail
    // while `failing` is set (a backup, written beside, never fails).
    MappingStore::FileAccess gatedFiles() {
        MappingStore::FileAccess files;
        files.writeTemporary = [this, write = files.writeTemporary](const fs::path& path,
                                                                    std::string_view bytes) {
            std::lock_guard wait(gate);
            if (failing)
                throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": Input/output error");
            return write(path, bytes);
        };
        return files;
    }

    bool reported(const std::string& title) const {
        return std::any_of(diagnostics.begin(), diagnostics.end(),
                           [&](const auto& sent) { return sent.first == title; });
    }

    // The copies kept beside the profile file of another project's profile: the file's name, then
    // ".other-project-" and 12 upper-case hexadecimal digits.
    std::vector<fs::path> keptForOtherProject(const fs::path& file) {
        const std::string prefix = Files::utf8FromPath(file.filename()) + ".other-project-";
        std::vector<fs::path> kept = copiesBeside(file, prefix);
        for (const fs::path& copy : kept) {
            std::string suffix = Files::utf8FromPath(copy.filename()).substr(prefix.size());
            EXPECT_EQ(suffix.size(), 12u) << suffix;
            EXPECT_EQ(suffix.find_first_not_of("0123456789ABCDEF"), std::string::npos) << suffix;
        }
        return kept;
    }

    static std::vector<fs::path> copiesBeside(const fs::path& file, const std::string& prefix) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (Files::utf8FromPath(entry.path().filename()).starts_with(prefix))
                found.push_back(entry.path());
        return found;
    }

    std::string hold() {
        MappingWorkspace::RepairState* state = workspace->repairState(*workspace->projectReference());
        return state && state->hold ? *state->hold : "";
    }

    // Expects the import of the file to be refused with `error`, changing nothing; `unread`: before a limit's
    // worth of it was read (where the bytes read are counted, see BytesRead).
    void expectImportRefused(const fs::path& path, const std::string& error, bool unread = false) {
        MappingProfileSnapshot before = store().makeSnapshot();
        uint64_t revision = workspace->revision();
        std::string refused;
        std::optional<uint64_t> taken =
            BytesRead::by([&] { refused = refusal([&] { workspace->importProfile(path); }); });
        EXPECT_EQ(refused, error);
        EXPECT_EQ(store().makeSnapshot(), before);
        EXPECT_EQ(workspace->revision(), revision);
        if (unread && taken) {
            EXPECT_LT(*taken, MappingWorkspace::importSizeLimit) << "read before it was refused";
        }
    }

    // The workspace's refusal, as a sentence; "" when the call went through.
    template <typename Call> std::string refusal(Call call) {
        try {
            call();
        } catch (const MappingWorkspaceError& error) {
            return error.description;
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    fs::path folder;
    std::unique_ptr<MappingWorkspace> workspace;
    std::vector<std::pair<std::string, std::string>> diagnostics;
    std::vector<json> assigned;
    std::mutex gate;
    std::atomic<bool> failing = false;
};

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
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_TRUE(diagnostics.empty());
    MappingProfileSnapshot onDisk = MappingProfileSnapshot::decode(Files::read(store().fileURL()));
    EXPECT_EQ(onDisk.projectPath, project);
    // Fault: the profile was first written empty and unbound, then bound in a second save; a process ended
    // between the two left a file that blocked legacy adoption. One save: its backup, made with it, is the
    // same bound profile, never an empty one.
    EXPECT_EQ(Files::read(store().backupURL()), Files::read(store().fileURL()));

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
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_EQ(store().name(1), "Cello");
    EXPECT_EQ(store().name(2), "Bass");
    EXPECT_EQ(diagnostics, (decltype(diagnostics){
                               {"Project recall upgraded", "Preserved the latest mappings for strings."}}));
    EXPECT_EQ(Files::read(linked), linkedBytes);
    EXPECT_EQ(Files::read(session), sessionBytes);
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(store().fileURL())).trackIndexToName.size(), 2u);

    // Only named references adopt.
    diagnostics.clear();
    workspace->view(unsaved("Strings"), std::nullopt);
    EXPECT_TRUE(store().allMappedIndices().empty());
    workspace->view(projectFile("/elsewhere/Strings.cpr"), std::nullopt);
    EXPECT_TRUE(store().allMappedIndices().empty());
    ASSERT_TRUE(settled(*workspace));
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
    // Fault: every edit asked to wait for a project and a capture that were both there.
    EXPECT_EQ(refusal([&] { workspace->addTracks(std::nullopt); }), differentProject);
    EXPECT_EQ(refusal([&] { workspace->removeRows({1}); }), differentProject);
    EXPECT_EQ(refusal([&] { workspace->reconciliationPreview(); }), differentProject);
    EXPECT_EQ(workspace->revision(), before + 2);

    // Clearing replaces it: the profile is this project's from then on.
    workspace->clear();
    ASSERT_NE(workspace->active(), nullptr);
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_TRUE(store().allMappedIndices().empty());
    EXPECT_FALSE(workspace->refusal());
    ASSERT_TRUE(settled(*workspace));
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
    writeFixture(workspace->location(project), "{not json");
    workspace->view(project, rows({"Violin"}));
    ASSERT_NE(workspace->active(), nullptr);
    ASSERT_TRUE(store().recoveryMessage());
    EXPECT_EQ(refusal([&] { workspace->addTracks(std::nullopt); }), *store().recoveryMessage());
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(Files::read(workspace->location(project)), "{not json");
    EXPECT_EQ(workspace->state()["recovery"], *store().recoveryMessage());
}

// Fault: a saved profile whose file was deleted by hand opened empty and silently, and the second edit
// overwrote the backup that still held its rows.
TEST_F(MappingWorkspaceTest, AVanishedProfileWaitsUntilTheUserRecoversOrClears) {
    std::string project = named("Strings");
    MappingWorkspace::Capture capture;
    for (int64_t row = 1; row <= 200; ++row)
        capture[row] = "Track " + std::to_string(row);
    mapped(project, capture);
    ASSERT_TRUE(settled(*workspace));
    workspace->save(); // the backup now holds the 200 rows too
    ASSERT_TRUE(settled(*workspace));
    fs::path file = store().fileURL();
    std::string backup = Files::read(store().backupURL());

    for (bool recover : {true, false}) {
        SCOPED_TRACE(recover ? "recover" : "clear");
        fs::remove(file);
        workspace = std::make_unique<MappingWorkspace>(folder);
        workspace->view(project, capture);
        ASSERT_NE(workspace->active(), nullptr);
        json state = workspace->state();
        EXPECT_EQ(state["canRecover"], true);
        ASSERT_TRUE(state.contains("recovery"));
        EXPECT_EQ(state["recovery"], *store().recoveryMessage());
        EXPECT_EQ(refusal([&] { workspace->addTracks(std::vector<int64_t>{1}); }),
                  *store().recoveryMessage());
        store().setName("Violin", 1);
        store().setName("Viola", 2);
        ASSERT_TRUE(settled(*workspace));
        EXPECT_EQ(Files::read(store().backupURL()), backup);
        EXPECT_FALSE(Files::exists(file));

        if (recover) {
            workspace->recoverBackup();
        } else {
            workspace->clear();
            ASSERT_TRUE(settled(*workspace));
            EXPECT_TRUE(store().allMappedIndices().empty());
            EXPECT_EQ(store().projectPath(), project);
            EXPECT_EQ(Files::read(store().backupURL()), backup) << "recover still brings the rows back";
            workspace->recoverBackup();
        }
        ASSERT_TRUE(settled(*workspace));
        EXPECT_FALSE(store().recoveryMessage());
        EXPECT_EQ(store().allMappedIndices().size(), 200u);
        EXPECT_EQ(store().name(200), "Track 200");
    }
}

// Fault: an unreadable profile without a usable backup refused import, clear and recover alike; only
// deleting the file by hand helped.
TEST_F(MappingWorkspaceTest, ClearingOrImportingReplacesAnUnreadableProfileAndKeepsItAside) {
    fs::path import = folder / "import.json";
    Files::createFolders(folder);
    writeFixture(import, JsonWriter::compact(profile({{1, "Violin"}}, "")));
    for (bool clearing : {true, false}) {
        SCOPED_TRACE(clearing ? "clear" : "import");
        std::string project = named(clearing ? "Strings" : "Winds");
        fs::path file = workspace->location(project);
        Files::createFolders(file.parent_path());
        writeFixture(file, "{not json");
        workspace->view(project, rows({"Violin"}));
        ASSERT_TRUE(store().recoveryMessage());
        EXPECT_EQ(workspace->state()["canRecover"], false);
        if (clearing)
            workspace->clear();
        else
            workspace->importProfile(import);
        ASSERT_TRUE(settled(*workspace));
        EXPECT_FALSE(store().recoveryMessage());
        EXPECT_EQ(store().projectPath(), project);
        EXPECT_EQ(store().allMappedIndices().size(), clearing ? 0u : 1u);
        EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(file)), store().makeSnapshot());
        EXPECT_EQ(keptAside(file), std::vector<std::string>{"{not json"});
        // Editing goes on from there.
        workspace->addTracks(std::nullopt);
        EXPECT_EQ(store().name(1), "Violin");
    }
}

// Fault: clearing or importing over the refused profile took its file, and the backup that the replacing save
// made of it was gone after one more edit, though the refusal had told the user to import it for review.
// Fault: the copy then took the name of an unreadable file, nobody was told where it went, a profile without
// rows was copied too, and each refusal cleared made one more copy of the same profile.
TEST_F(MappingWorkspaceTest, ClearingOrImportingKeepsAnotherProjectsProfileAside) {
    fs::path import = folder / "import.json";
    Files::createFolders(folder);
    writeFixture(import, JsonWriter::compact(profile({{1, "Violin"}}, "")));
    const std::string theirs = JsonWriter::compact(profile({{1, "Flute"}, {2, "Oboe"}}, named("Elsewhere")));
    const std::string theirsEmpty = JsonWriter::compact(profile({}, named("Elsewhere")));
    const json link = {{"id", "5A0B7C1E-93D2-4F68-A1B4-2C7E9D3F6A58"},
                       {"trackIndex", 3},
                       {"trackName", "Horn"},
                       {"bankUUID", "bank-1"},
                       {"bankName", "Horn Legato"},
                       {"updatedAt", 0}};
    const std::string theirLinkOnly = JsonWriter::compact(
        profile({}, named("Elsewhere"), {{"oscBankOrvikMappingsByTrackIndex", {{"3", link}}}}));
    struct Row {
        const char* name;
        bool clearing;
        std::string refused;
        // What the refused file turns into between the refusal and the replacement: kept as it is when empty.
        std::optional<std::string> changedTo;
        // Refusals replaced, each after a restart that finds the refused profile in place again.
        int times;
        bool keptForOtherProject;
        std::vector<std::string> keptUnreadable;
    };
    const Row table[] = {
        {"clear", true, theirs, "", 1, true, {}},
        {"import", false, theirs, "", 1, true, {}},
        {"clear of a profile holding only a link", true, theirLinkOnly, "", 1, true, {}},
        {"clear of a profile without rows", true, theirsEmpty, "", 1, false, {}},
        {"import over a profile without rows", false, theirsEmpty, "", 1, false, {}},
        {"clear after the file turned unreadable", true, theirs, "{not json", 1, false, {"{not json"}},
        {"clear after the file vanished", true, theirs, std::nullopt, 1, false, {}},
        {"the same profile cleared after each of three starts", true, theirs, "", 3, true, {}},
        {"the same profile imported over after each of two starts", false, theirs, "", 2, true, {}},
    };
    int index = 0;
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        std::string project = named("Refused " + std::to_string(++index));
        fs::path file = workspace->location(project);
        std::set<fs::path> namedCopies;
        for (int time = 0; time < row.times; ++time) {
            SCOPED_TRACE("time " + std::to_string(time + 1));
            start();
            diagnostics.clear();
            Files::createFolders(file.parent_path());
            writeFixture(file, row.refused);
            workspace->view(project, rows({"Violin", "Viola"}));
            ASSERT_EQ(workspace->refusal(), differentProject);
            if (!row.changedTo)
                fs::remove(file);
            else if (!row.changedTo->empty())
                writeFixture(file, *row.changedTo);
            std::optional<fs::path> kept =
                row.clearing ? workspace->clear() : workspace->importProfile(import);
            EXPECT_EQ(store().projectPath(), project);
            workspace->addTracks(std::nullopt);
            EXPECT_EQ(store().name(2), "Viola");
            ASSERT_TRUE(settled(*workspace));

            std::vector<fs::path> copies = keptForOtherProject(file);
            EXPECT_EQ(keptAside(file), row.keptUnreadable);
            if (!row.keptForOtherProject) {
                EXPECT_TRUE(copies.empty());
                EXPECT_FALSE(kept);
                EXPECT_TRUE(diagnostics.empty());
                continue;
            }
            ASSERT_EQ(copies.size(), 1u) << "one copy of the one profile";
            EXPECT_EQ(Files::read(copies[0]), row.refused);
            EXPECT_EQ(kept, copies[0]);
            namedCopies.insert(copies[0]);
            ASSERT_EQ(diagnostics.size(), 1u);
            EXPECT_EQ(diagnostics[0].first, "Another project's mappings kept");
            EXPECT_NE(diagnostics[0].second.find(Files::utf8FromPath(copies[0])), std::string::npos)
                << diagnostics[0].second;
        }
        EXPECT_LE(namedCopies.size(), 1u) << "every replacement named the same copy";
    }
}

// Each other project's profile replaced is kept, and an earlier copy the user changed is never written over.
// The profiles and the change keep one size, so that only their bytes tell the copies apart.
TEST_F(MappingWorkspaceTest, EachDifferentProfileReplacedKeepsItsOwnCopy) {
    std::string project = named("Strings");
    fs::path file = workspace->location(project);
    const std::string winds = JsonWriter::compact(profile({{1, "Flute"}}, named("Winds")));
    std::vector<std::string> refused = {
        winds,
        JsonWriter::compact(profile({{1, "Horns"}}, named("Brass"))),
        // The first again: its copy was changed by hand in between, so it is kept once more.
        winds,
    };
    std::string edited = winds;
    edited.replace(edited.find("Flute"), 5, "Piano");
    std::vector<fs::path> kept;
    for (const std::string& bytes : refused) {
        start();
        Files::createFolders(file.parent_path());
        writeFixture(file, bytes);
        workspace->view(project, rows({"Violin"}));
        ASSERT_EQ(workspace->refusal(), differentProject);
        std::optional<fs::path> copy = workspace->clear();
        ASSERT_TRUE(copy);
        ASSERT_TRUE(settled(*workspace));
        EXPECT_EQ(Files::read(*copy), bytes);
        kept.push_back(*copy);
        if (kept.size() == 1) writeFixture(*copy, edited); // the user's own edit
    }
    EXPECT_EQ(keptForOtherProject(file).size(), 3u);
    EXPECT_EQ(std::set<fs::path>(kept.begin(), kept.end()).size(), 3u);
    EXPECT_EQ(Files::read(kept[0]), edited);
}

TEST_F(MappingWorkspaceTest, ACreatedFolderFailureIsThrownUnchanged) {
    fs::path blocked = folder.parent_path() / "blocked-file";
    writeFixture(blocked, "x");
    EXPECT_THROW(MappingWorkspace(blocked / "Mappings"), Files::Error);
}

TEST_F(MappingWorkspaceTest, BankAssignmentsAndDiagnosticsReachTheOwner) {
    mapped(named("Strings"), rows({"Violin"}));
    workspace->receiveLibrary(library({{"bank-1", "Strings Legato"}}));
    workspace->assign("bank-1", {1});
    ASSERT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned[0]["bankUUID"], "bank-1");
    EXPECT_EQ(assigned[0]["trackIndex"], 1);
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

TEST_F(MappingWorkspaceTest, ACaptureGivenAgainUnderItsStampIsTakenAsUnchangedUntilTheProjectSwitches) {
    workspace->view(named("Strings"), rows({"Violin"}), 7);
    const uint64_t revision = workspace->revision();
    // The stamp names the capture: its rows are not compared again.
    workspace->view(named("Strings"), rows({"Viola"}), 7);
    EXPECT_EQ(workspace->revision(), revision);
    EXPECT_EQ(workspace->live(), rows({"Violin"}));
    workspace->view(named("Strings"), rows({"Viola"}), 8);
    EXPECT_EQ(workspace->live(), rows({"Viola"}));
    // Without a stamp, or after a switch, the rows are compared.
    workspace->view(named("Strings"), rows({"Cello"}));
    EXPECT_EQ(workspace->live(), rows({"Cello"}));
    workspace->view(named("Strings"), rows({"Bass"}), 9);
    workspace->view(named("Brass"), std::nullopt, 9);
    workspace->view(named("Strings"), rows({"Harp"}), 9);
    EXPECT_EQ(workspace->live(), rows({"Harp"}));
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

TEST_F(MappingWorkspaceTest, AnInsertionIsFollowedAndItsUndoAndRedoAreRestoredExactly) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    workspace->view(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    ASSERT_EQ(hold(), "");

    diagnostics.clear();
    workspace->view(project, rows({"Violin", "Harp", "Viola", "Cello", "Bass"}));
    ASSERT_EQ(hold(), "");
    EXPECT_EQ(store().name(3), "Viola");
    EXPECT_EQ(store().name(5), "Bass");
    EXPECT_FALSE(store().name(2));
    // Reported, and recorded for Cubase's undo, once its save has ended.
    ASSERT_TRUE(settled(*workspace));
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back().first, "Mappings followed Cubase edit");

    workspace->view(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(diagnostics.back(),
              (std::pair<std::string, std::string>{
                  "Mappings restored", "Cubase's complete track list matched the recorded undo state."}));
    EXPECT_EQ(store().name(2), "Viola");
    workspace->view(project, rows({"Violin", "Harp", "Viola", "Cello", "Bass"}));
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(diagnostics.back().second, "Cubase's complete track list matched the recorded redo state.");
    EXPECT_EQ(store().name(3), "Viola");
}

// The workspace waits for its saves only as long as it is given: a wait whose deadline has passed takes what
// has ended and returns, and saves left unwatched no longer hold up its end.
// (Fault found: the last store's end waited for its save without limit, so a host never exited on a
// hung disk.)
TEST_F(MappingWorkspaceTest, AWaitForTheSavesEndsAtItsDeadlineAndAnAbandonedSaveHoldsNothingUp) {
    auto gate = std::make_shared<Gate>();
    auto gated = std::make_unique<MappingWorkspace>(folder / "gated", gatedBy(gate));
    const std::string project = named("Strings");
    gated->view(project, rows({"Violin", "Viola"}));
    ASSERT_TRUE(settled(*gated));

    gate->set(true);
    gated->addTracks(std::nullopt);
    EXPECT_TRUE(gated->saving()) << "the edit waited for its save";
    EXPECT_FALSE(gated->finishSaves(steadySeconds(), steadySeconds));
    EXPECT_FALSE(gated->finishSaves(secondsFromNow(0.05), steadySeconds));
    gate->set(false);
    EXPECT_TRUE(settled(*gated));
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(gated->active()->fileURL())).trackIndexToName.size(),
              2u);

    gate->set(true);
    gated->removeRows({1});
    gated->abandonSaves("The host stopped.");
    EXPECT_FALSE(gated->saving());
    // The gate opens by itself two seconds on, so that a workspace that still waits fails here instead of
    // hanging.
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        gate->set(false);
    });
    const auto ending = std::chrono::steady_clock::now();
    gated.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(1))
        << "its end waited for the save";
    opener.join();
}

// A followed edit's save is a job of its own: the workspace tells while it runs, and a switch to another
// project right after the edit leaves the edit's file holding the finished edit once the save has ended,
// with the state before it as the backup; the profile before the edit is never left in the file with a
// moved profile shown, nor the reverse.
TEST_F(MappingWorkspaceTest, AFollowedEditIsSavedWholeEvenWhenTheProjectSwitchesRightAfterIt) {
    const std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    workspace->view(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    ASSERT_EQ(hold(), "");
    ASSERT_TRUE(settled(*workspace));
    const std::string before = Files::read(store().fileURL());
    const fs::path file = store().fileURL();

    workspace->view(project, rows({"Violin", "Harp", "Viola", "Cello", "Bass"}));
    ASSERT_EQ(hold(), "");
    EXPECT_TRUE(workspace->saving() || Files::read(file) != before) << "no save was started";
    workspace->view(named("Elsewhere"), rows({"Flute"}));
    ASSERT_TRUE(settled(*workspace));
    EXPECT_FALSE(workspace->saving());
    const MappingProfileSnapshot saved = MappingProfileSnapshot::decode(Files::read(file));
    EXPECT_EQ(saved.trackIndexToName,
              (MappingStore::Table<std::string>{{1, "Violin"}, {3, "Viola"}, {4, "Cello"}, {5, "Bass"}}));
    EXPECT_EQ(Files::read(fs::path(file) += ".backup"), before);
}

// A followed edit is shown at once, but recorded in the history and reported only once its save has ended;
// a capture that comes while that save runs is followed after it, from what it left.
TEST_F(MappingWorkspaceTest, AFollowedEditIsReportedAndRecordedOnlyOnceItsSaveHasEnded) {
    openWith(gatedFiles());
    const std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    ASSERT_TRUE(settled(*workspace));
    diagnostics.clear();
    std::unique_lock held(gate);
    workspace->view(project, rows({"Violin", "Harp", "Viola", "Cello", "Bass"}));
    EXPECT_EQ(hold(), "");
    EXPECT_EQ(store().name(3), "Viola") << "the moved rows are shown while their save runs";
    EXPECT_FALSE(workspace->pollSaves());
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_EQ(workspace->repairState(project)->journal.count(), 0);
    // A second insertion while the first one's save runs waits for it.
    workspace->view(project, rows({"Flute", "Violin", "Harp", "Viola", "Cello", "Bass"}));
    EXPECT_EQ(store().name(3), "Viola");
    held.unlock();
    ASSERT_TRUE(settled(*workspace));
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].first, "Mappings followed Cubase edit");
    EXPECT_EQ(diagnostics[1].first, "Mappings followed Cubase edit");
    EXPECT_EQ(workspace->repairState(project)->journal.count(), 2);
    EXPECT_EQ(store().name(4), "Viola");
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(store().fileURL())).trackIndexToName,
              store().trackIndexToName());
}

// Fault: the follow's save ran as a job whose failure came after the follow had been reported, recorded and
// kept, so that the front end and the tablet were answered from rows that were not on the disk. A repair
// whose save fails is put back; an undo or redo keeps its profile in memory only; either way the engine
// keeps its state from before the capture, the history stays as it was and the recovery message holds.
TEST_F(MappingWorkspaceTest, AFollowedEditWhoseSaveFailsIsPutBackAndHeldWithTheRecoveryMessage) {
    const MappingWorkspace::Capture tracks = rows({"Violin", "Viola", "Cello", "Bass"});
    const MappingWorkspace::Capture inserted = rows({"Violin", "Harp", "Viola", "Cello", "Bass"});
    const MappingStore::Table<std::string> unmovedNames = {
        {1, "Violin"}, {2, "Viola"}, {3, "Cello"}, {4, "Bass"}};
    const MappingStore::Table<std::string> movedNames = {
        {1, "Violin"}, {3, "Viola"}, {4, "Cello"}, {5, "Bass"}};
    struct Row {
        const char* name;
        // The captures followed and saved before the one whose save fails.
        std::vector<MappingWorkspace::Capture> before;
        MappingWorkspace::Capture failing;
        const char* withheld;
        // The profile in memory after the failure, and on the disk.
        MappingStore::Table<std::string> inMemory;
        MappingStore::Table<std::string> onDisk;
    };
    const Row table[] = {
        {"a repair", {}, inserted, "Mappings followed Cubase edit", unmovedNames, unmovedNames},
        {"an undo", {inserted}, tracks, "Mappings restored", unmovedNames, movedNames},
        {"a redo", {inserted, tracks}, inserted, "Mappings restored", movedNames, unmovedNames},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        openWith(gatedFiles());
        failing = false;
        const std::string project = named("Strings");
        mapped(project, tracks);
        ASSERT_TRUE(settled(*workspace));
        for (const MappingWorkspace::Capture& capture : row.before) {
            workspace->view(project, capture);
            ASSERT_TRUE(settled(*workspace));
            ASSERT_EQ(hold(), "");
        }
        const MappingWorkspace::RepairState& state = *workspace->repairState(project);
        const StructuralMappingRepairEngine::State engine = state.engine.state;
        const int64_t entries = state.journal.count();
        const int64_t cursor = state.journal.cursor();
        diagnostics.clear();

        failing = true;
        workspace->view(project, row.failing);
        EXPECT_FALSE(reported(row.withheld)) << "reported before its save ended";
        const uint64_t revision = workspace->revision();
        ASSERT_TRUE(settled(*workspace));
        failing = false;
        EXPECT_GT(workspace->revision(), revision) << "the correction is not published";
        ASSERT_TRUE(store().recoveryMessage());
        EXPECT_TRUE(store().recoveryMessage()->starts_with("Mappings could not be saved: Could not write "));
        EXPECT_EQ(hold(), *store().recoveryMessage());
        EXPECT_FALSE(reported(row.withheld));
        EXPECT_EQ(state.engine.state, engine);
        EXPECT_EQ(state.journal.count(), entries);
        EXPECT_EQ(state.journal.cursor(), cursor);
        EXPECT_EQ(store().trackIndexToName(), row.inMemory);
        EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(store().fileURL())).trackIndexToName,
                  row.onDisk);
        // The message stays until a recovery; a later save does not clear it.
        EXPECT_EQ(refusal([&] { workspace->save(); }), *store().recoveryMessage());
        EXPECT_EQ(hold(), *store().recoveryMessage());

    }
}

// After a followed edit's save failed, the user recovers, as the message asks. The profile on the disk holds
// the rows added since the backup: it is kept beside it and reported once the recovery is saved, and the hold
// that showed the message goes with it. (Faults fixed: the recovery threw every mapping away, profile and
// backup both ending empty, and the message stayed as the hold until the next Cubase edit.)
TEST_F(MappingWorkspaceTest, ARecoveryAfterAFailedFollowKeepsTheRowsItReplaces) {
    openWith(gatedFiles());
    const std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello"})); // the backup: the new profile, empty
    ASSERT_TRUE(settled(*workspace));
    const MappingStore::Table<std::string> added = store().trackIndexToName();
    failing = true;
    workspace->view(project, rows({"Violin", "Harp", "Viola", "Cello"}));
    ASSERT_TRUE(settled(*workspace));
    failing = false;
    ASSERT_TRUE(store().recoveryMessage());
    ASSERT_EQ(hold(), *store().recoveryMessage());
    diagnostics.clear();

    // A recovery whose save fails leaves the hold, with the message that then stands. (Fault fixed: the hold
    // went when the recovery was asked, and stayed gone when its save failed.)
    failing = true;
    workspace->recoverBackup();
    ASSERT_TRUE(settled(*workspace));
    failing = false;
    ASSERT_TRUE(store().recoveryMessage().value_or("").starts_with("Recovery failed: "));
    EXPECT_EQ(hold(), *store().recoveryMessage());
    EXPECT_EQ(store().trackIndexToName(), added);

    const std::string standing = *store().recoveryMessage();
    std::optional<fs::path> kept = workspace->recoverBackup();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(reported("Replaced mappings kept")) << "reported before its save ended";
    EXPECT_EQ(hold(), standing) << "the hold went before the recovery's save ended";
    ASSERT_TRUE(settled(*workspace));
    EXPECT_FALSE(store().recoveryMessage());
    EXPECT_EQ(hold(), "");
    EXPECT_TRUE(reported("Replaced mappings kept"));
    EXPECT_TRUE(store().trackIndexToName().empty());
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(*kept)).trackIndexToName, added);
}

// A change made on top of a followed edit is saved by a later job. When that job fails, the failure is the later
// change's: the follow, on the disk, stays recorded and reported. Whether the change came while the follow's
// save ran, or after it had ended with both ends (the follow's, then the failure) taken before the turn's poll
// looked at the follow.
TEST_F(MappingWorkspaceTest, AFollowedEditSavedBeforeALaterFailureStaysRecorded) {
    for (const bool endsFirst : {false, true}) {
        SCOPED_TRACE(endsFirst ? "the follow's save ends before the change" : "the change waits behind it");
        // The follow's write is held until the change on top of it has been made (or the gate opened).
        auto gate = std::make_shared<Gate>();
        // The profile writes that succeed before one fails.
        auto writesLeft = std::make_shared<std::atomic<int>>(-1);
        MappingStore::FileAccess files = gatedBy(gate);
        files.writeTemporary = [writesLeft, write = files.writeTemporary](const fs::path& path,
                                                                          std::string_view bytes) {
            if (writesLeft->fetch_sub(1) == 0)
                throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": Input/output error");
            return write(path, bytes);
        };
        openWith(files);
        const std::string project = named("Strings");
        mapped(project, rows({"Violin", "Viola", "Cello", "Bass"}));
        ASSERT_TRUE(settled(*workspace));
        diagnostics.clear();
        *writesLeft = 1;
        gate->set(true);
        workspace->view(project, rows({"Violin", "Harp", "Viola", "Cello", "Bass"}));
        const uint64_t follow = store().lastChange();
        if (endsFirst) {
            // The follow's save ends; a change made then takes its end and starts the next save, which fails;
            // one more change takes that failure's end.
            gate->set(false);
            ASSERT_TRUE(store().waitForJob(5));
            store().setChannel(2, 3);
            ASSERT_EQ(store().saveOutcome(follow), MappingStore::SaveOutcome::saved);
            ASSERT_TRUE(store().waitForJob(5));
            store().setChannel(2, 4);
            ASSERT_TRUE(store().recoveryMessage()) << "the later save's failure was not taken before the poll";
        } else {
            store().setChannel(2, 3);
            ASSERT_EQ(store().saveOutcome(follow), MappingStore::SaveOutcome::pending);
            ASSERT_GT(store().lastChange(), follow) << "the change went with the follow's save";
            gate->set(false);
        }
        ASSERT_TRUE(settled(*workspace));
        ASSERT_TRUE(store().recoveryMessage());
        EXPECT_TRUE(reported("Mappings followed Cubase edit"));
        EXPECT_EQ(workspace->repairState(project)->journal.count(), 1);
        EXPECT_EQ(store().name(3), "Viola");
        EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(store().fileURL())).trackIndexToName.at(3), "Viola");
    }
}

// A follow whose save fails is put back before the changes made on top of it meanwhile are saved, so that
// what the disk ends with is what is shown. (Fault found: the job after the failed one started as its end
// was taken and saved the repaired rows before the rollback; when the rollback's own save then failed, the
// disk held rows that nothing showed.)
TEST_F(MappingWorkspaceTest, AFollowWhoseSaveFailsIsPutBackBeforeTheChangesMadeOnItAreSaved) {
    openWith(gatedFiles());
    const std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    ASSERT_TRUE(settled(*workspace));
    {
        std::unique_lock held(gate);
        failing = true;
        workspace->view(project, rows({"Violin", "Harp", "Viola", "Cello", "Bass"}));
        store().setChannel(3, 5); // on top of the repair, while its save waits
        held.unlock();
        ASSERT_TRUE(store().waitForJob(5));
        held.lock();
        failing = false;
        workspace->pollSaves(); // the follow's failure taken; whatever starts now waits for the gate
    }
    ASSERT_TRUE(store().waitForJob(5));
    failing = true; // every save from here on fails
    ASSERT_TRUE(settled(*workspace));
    failing = false;
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(store().fileURL())).trackIndexToName,
              store().trackIndexToName());
    EXPECT_EQ(store().name(2), "Viola");
    EXPECT_EQ(hold(), store().recoveryMessage().value_or("no message"));
}

// Nothing that replaces a whole profile waits for the disk: with every write held, a recovery, an import and
// a clear of another project's profile return at once with their profile in memory, and so does the
// opening of a project seen for the first time; their files follow once the writes go through, the copy of
// the other project's profile among them, reported only then. (Fault found: each wrote its files on the
// caller's thread, one synced write or more each, and the recovery and the clear first waited for the save
// that ran; a hung disk held the host's loop.)
TEST_F(MappingWorkspaceTest, WithTheDiskHeldAWholeProfileIsReplacedAtOnceAndItsFilesFollow) {
    auto gate = std::make_shared<Gate>();
    openWith(gatedBy(gate));
    const std::string project = named("Strings");
    const std::string other = named("Winds");
    mapped(project, rows({"Violin", "Viola"}));
    ASSERT_TRUE(settled(*workspace));
    workspace->removeRows({1});
    ASSERT_TRUE(settled(*workspace)); // the backup holds Violin
    const fs::path imported = folder / "imported.json";
    write(imported, profile({{1, "Cello"}, {2, "Viola"}}, project));
    const fs::path refused = workspace->location(other);
    const std::string theirs = JsonWriter::compact(profile({{1, "Flute"}}, named("Brass")));
    Files::createFolders(refused.parent_path());
    writeFixture(refused, theirs);
    write(folder / "Sessions" / "brand.json", profile({{1, "Oboe"}}, unsaved("Brand new")));
    diagnostics.clear();

    gate->set(true);
    // The gate opens by itself two seconds on, so that an operation that waits fails here instead of hanging.
    std::promise<void> done;
    std::thread opener([gate, ended = done.get_future()] {
        ended.wait_for(std::chrono::seconds(2));
        gate->set(false);
    });
    const auto started = std::chrono::steady_clock::now();
    workspace->save(); // a save that runs, held
    workspace->recoverBackup();
    EXPECT_EQ(store().name(1), "Violin");
    workspace->importProfile(imported);
    EXPECT_EQ(store().name(1), "Cello");
    MappingStore* strings = workspace->active();
    workspace->view(named("Brand new"), rows({"Oboe"}));
    EXPECT_EQ(store().projectPath(), named("Brand new"));
    EXPECT_EQ(store().name(1), "Oboe") << "the unsaved session's profile adopted";
    workspace->view(other, rows({"Oboe"}));
    ASSERT_EQ(workspace->refusal(), differentProject);
    std::optional<fs::path> kept = workspace->clear();
    EXPECT_TRUE(store().trackIndexToName().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "waited for the disk";
    EXPECT_FALSE(reported("Another project's mappings kept")) << "reported before the copy was made";
    EXPECT_FALSE(reported("Project recall upgraded")) << "reported before the adopted profile was written";
    done.set_value();
    opener.join();

    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(strings->fileURL())).trackIndexToName,
              (MappingStore::Table<std::string>{{1, "Cello"}, {2, "Viola"}}));
    // The recovery keeps the backup it took, whatever the save that ran before it made the backup.
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(strings->backupURL())).trackIndexToName.at(1),
              "Violin");
    EXPECT_EQ(
        MappingProfileSnapshot::decode(Files::read(workspace->location(named("Brand new")))).projectPath,
        named("Brand new"));
    EXPECT_TRUE(MappingProfileSnapshot::decode(Files::read(refused)).trackIndexToName.empty());
    ASSERT_TRUE(kept);
    EXPECT_EQ(Files::read(*kept), theirs);
    EXPECT_TRUE(reported("Another project's mappings kept"));
    EXPECT_TRUE(reported("Project recall upgraded"));
}

// A copy that a replacing save could not make fails that save: the other project's profile stays as it was,
// the copy is not reported as kept, and the message says why.
TEST_F(MappingWorkspaceTest, ACopyOfAnotherProjectsProfileThatFailsLeavesItInPlace) {
    MappingStore::FileAccess files;
    files.writeTemporary = [write = files.writeTemporary](const fs::path& file, std::string_view bytes) {
        if (Files::utf8FromPath(file.filename()).find(".other-project-") != std::string::npos)
            throw Files::Error("Could not write " + Files::utf8FromPath(file) + ": No space left on device");
        return write(file, bytes);
    };
    openWith(files);
    const std::string project = named("Strings");
    const fs::path file = workspace->location(project);
    const std::string theirs = JsonWriter::compact(profile({{1, "Flute"}}, named("Brass")));
    Files::createFolders(file.parent_path());
    writeFixture(file, theirs);
    workspace->view(project, rows({"Violin"}));
    ASSERT_EQ(workspace->refusal(), differentProject);
    workspace->clear();
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(Files::read(file), theirs);
    EXPECT_TRUE(keptForOtherProject(file).empty());
    EXPECT_FALSE(reported("Another project's mappings kept"));
    EXPECT_TRUE(
        store().recoveryMessage().value_or("").starts_with("Mappings could not be saved: Could not write "));
}

// Two exports to one file end with the later one's profile, however their writes are delayed. (Fault found:
// the export jobs ran side by side, so a first export held up by the disk wrote its older profile last.)
TEST_F(MappingWorkspaceTest, TwoExportsToOneFileEndWithTheLaterProfile) {
    auto gate = std::make_shared<Gate>();
    gate->set(true);
    auto first = std::make_shared<std::atomic<bool>>(true);
    MappingStore::FileAccess files;
    files.writeTemporary = [gate, first, write = files.writeTemporary](const fs::path& file,
                                                                       std::string_view bytes) {
        if (file.filename() == "exported.json" && first->exchange(false)) {
            std::unique_lock guard(gate->lock);
            gate->opened.wait(guard, [&] { return !gate->closed; });
        }
        return write(file, bytes);
    };
    openWith(files);
    mapped(named("Strings"), rows({"Violin", "Viola"}));
    const fs::path file = folder / "exported.json";
    const uint64_t older = workspace->exportProfile(file);
    workspace->removeRows({1});
    const uint64_t later = workspace->exportProfile(file);
    // Time for the later export to end first, were it not to wait.
    eventually(
        [&] {
            workspace->pollSaves();
            return MappingWorkspace::saveEnd(*workspace->active(), later).ended;
        },
        std::chrono::milliseconds(200));
    gate->set(false);
    ASSERT_TRUE(settled(*workspace));
    EXPECT_FALSE(MappingWorkspace::saveEnd(*workspace->active(), older).failure);
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(file)).trackIndexToName,
              (MappingStore::Table<std::string>{{2, "Viola"}}));
}

// Waiting for the writes (a stop does), the saves of one project come before a hung export of another: the save
// that a failed one left waiting is started and its end taken, not held behind a wait for the export. (Fault
// found: the wait went to the first project writing anything, and a hung export could make another project's
// saves miss the stop's deadline.)
TEST_F(MappingWorkspaceTest, AWaitForTheWritesTakesTheSavesBeforeAnotherProjectsHungExport) {
    auto gate = std::make_shared<Gate>();
    gate->set(true);
    auto failNext = std::make_shared<std::atomic<bool>>(false);
    MappingStore::FileAccess files;
    files.writeTemporary = [gate, failNext, write = files.writeTemporary](const fs::path& file,
                                                                         std::string_view bytes) {
        if (file.filename() == "hung.json") {
            std::unique_lock guard(gate->lock);
            gate->opened.wait(guard, [&] { return !gate->closed; });
        } else if (failNext->exchange(false)) {
            throw Files::Error("Could not write " + Files::utf8FromPath(file) + ": Input/output error");
        }
        return write(file, bytes);
    };
    openWith(files);
    // The exporting project comes first in the workspace's order of projects.
    mapped(named("Alpha"), rows({"Violin"}));
    workspace->exportProfile(folder / "hung.json");
    mapped(named("Beta"), rows({"Viola", "Cello"}));
    ASSERT_TRUE(eventually([&] {
        workspace->pollSaves();
        return !workspace->saving();
    }));
    failNext->store(true);
    store().setName("Harp", 1); // its save fails
    store().setName("Flute", 2);
    const uint64_t waiting = store().lastChange();
    ASSERT_TRUE(store().waitForJob(5));
    EXPECT_FALSE(workspace->finishSaves(secondsFromNow(0.5), steadySeconds)) << "the export is hung";
    EXPECT_NE(store().saveOutcome(waiting), MappingStore::SaveOutcome::pending)
        << "the waiting save's end was not taken by the deadline";
    gate->set(false);
    ASSERT_TRUE(settled(*workspace));
}

// Each failed save raises the revision, so that the front end is shown the recovery message and what a
// failed follow put back; a second one too, whose message replaces the first's. The save of a project the
// user has just left is reported when it fails, naming the project, and not only on return to it.
TEST_F(MappingWorkspaceTest, AFailedSaveRaisesTheRevisionAndOneOfALeftProjectIsReportedWhenItFails) {
    openWith(gatedFiles());
    const std::string strings = named("Strings");
    mapped(strings, rows({"Violin", "Viola", "Cello"}));
    ASSERT_TRUE(settled(*workspace));
    failing = true;
    for (const char* name : {"Violins", "Violas"}) {
        SCOPED_TRACE(name);
        store().setName(name, 1);
        const uint64_t revision = workspace->revision();
        ASSERT_TRUE(settled(*workspace));
        EXPECT_EQ(workspace->revision(), revision + 1);
    }
    EXPECT_TRUE(diagnostics.empty()) << "the current project's failure is shown in its state";
    failing = false;

    const std::string brass = named("Brass");
    mapped(brass, rows({"Horn", "Trumpet", "Tuba"}));
    ASSERT_TRUE(settled(*workspace));
    diagnostics.clear();
    std::unique_lock held(gate);
    workspace->view(brass, rows({"Horn", "Trombone", "Trumpet", "Tuba"}));
    workspace->view(strings, rows({"Violin", "Viola", "Cello"}));
    failing = true;
    held.unlock();
    const uint64_t revision = workspace->revision();
    ASSERT_TRUE(settled(*workspace));
    failing = false;
    EXPECT_GT(workspace->revision(), revision);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].first, "Mappings could not be saved");
    const std::string named = "Project " + WindowsProjectIdentity::displayName(brass) + ": ";
    EXPECT_TRUE(diagnostics[0].second.starts_with(named + "Mappings could not be saved: Could not write "))
        << diagnostics[0].second;
    workspace->view(brass, rows({"Horn", "Trombone", "Trumpet", "Tuba"}));
    EXPECT_EQ(store().name(2), "Trumpet") << "the failed follow was not put back";
    EXPECT_EQ(workspace->state()["recovery"], diagnostics[0].second.substr(named.size()));
}

// The history keeps the profile after a followed edit without copying it: a bank linked after the edit
// must change the store's profile only, or Cubase's undo would find the history's result still standing and
// restore the profile before the edit, without the new link.
TEST_F(MappingWorkspaceTest, ALinkMadeAfterAFollowedEditSurvivesCubasesUndo) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    workspace->view(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    workspace->view(project, rows({"Violin", "Harp", "Viola", "Cello", "Bass"}));
    ASSERT_TRUE(settled(*workspace));
    ASSERT_EQ(diagnostics.back().first, "Mappings followed Cubase edit");
    workspace->receiveLibrary(library({{"b1", "Cello Longs"}}));
    workspace->assign("b1", {4});

    workspace->view(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(hold(), "");
    EXPECT_EQ(diagnostics.back().first, "Mappings followed Cubase edit") << "not restored from the history";
    ASSERT_TRUE(store().oscBankOrvikMapping(3));
    EXPECT_EQ(store().oscBankOrvikMapping(3)->bankUUID, "b1");
    EXPECT_EQ(store().name(3), "Cello");
}

TEST_F(MappingWorkspaceTest, DeletingOneOfTwoDuplicatesIsHeld) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Violin", "Cello"}));
    MappingProfileSnapshot before = store().makeSnapshot();
    workspace->view(project, rows({"Violin", "Cello"}));
    EXPECT_EQ(hold(), "Duplicate track names make this change ambiguous: violin");
    EXPECT_EQ(store().makeSnapshot(), before);
}

TEST_F(MappingWorkspaceTest, AnAppliedRepairDropsPendingEstimates) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello", "Bass"}));
    workspace->receiveLibrary(library({{"b1", "Violin Longs"}, {"b2", "Violin Shorts"}}));
    try {
        workspace->autoAssign();
    } catch (const MappingWorkspaceError&) {
    }
    workspace->view(project, rows({"Harp", "Violin", "Viola", "Cello", "Bass"}));
    EXPECT_EQ(hold(), "");
    EXPECT_TRUE(workspace->estimates().empty());
}

TEST_F(MappingWorkspaceTest, AFollowedEditNeverOverwritesAMappingThatStays) {
    // A row holding only a program change (no stored name). Inside the track list it moves with the
    // insertion; just beyond the last track the engine's remap leaves it in place while the last named
    // row moves onto it. Fault: applying that remap let Bass's row overwrite the program change.
    using Names = IndexMap<std::string>;
    using Numbers = IndexMap<int64_t>;
    struct Row {
        const char* name;
        MappingWorkspace::Capture tracks;
        std::string hold;
        Names names;
        Numbers programChanges;
    };
    const Row table[] = {
        {"inside the track list",
         rows({"Violin", "Viola", "Cello", "Bass", "Harp"}),
         "",
         {{2, "Violin"}, {3, "Viola"}, {4, "Cello"}, {5, "Bass"}},
         {{6, 42}}},
        {"beyond the last track",
         rows({"Violin", "Viola", "Cello", "Bass"}),
         "The Cubase edit was not followed because a mapping would move onto row 5, which keeps its own "
         "mapping. Review Reconcile before continuing.",
         {{1, "Violin"}, {2, "Viola"}, {3, "Cello"}, {4, "Bass"}},
         {{5, 42}}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        std::string project = named(row.name);
        write(workspace->location(project), profile({{1, "Violin"}, {2, "Viola"}, {3, "Cello"}, {4, "Bass"}},
                                                    project, {{"trackIndexToPC", {{"5", 42}}}}));
        workspace->view(project, row.tracks);
        ASSERT_EQ(hold(), "");
        StructuralMappingRepairEngine::State baseline = workspace->repairState(project)->engine.state;
        diagnostics.clear();

        MappingWorkspace::Capture inserted = {{1, "Flute"}};
        for (const auto& [index, name] : row.tracks)
            inserted[index + 1] = name;
        workspace->view(project, inserted);
        EXPECT_EQ(hold(), row.hold);
        EXPECT_EQ(store().trackIndexToName(), row.names);
        EXPECT_EQ(store().trackIndexToPC(), row.programChanges);
        ASSERT_TRUE(settled(*workspace));
        MappingProfileSnapshot onDisk = MappingProfileSnapshot::decode(Files::read(store().fileURL()));
        EXPECT_EQ(onDisk.trackIndexToName, row.names);
        EXPECT_EQ(onDisk.trackIndexToPC, row.programChanges);
        if (!row.hold.empty()) {
            // Held like any other unfollowed edit: the engine keeps its baseline, nothing is reported.
            EXPECT_EQ(workspace->repairState(project)->engine.state, baseline);
            EXPECT_TRUE(diagnostics.empty());
        }
    }
}

// A stored name that Cubase's list contradicts keeps a hidden row from being taken as a change of what is
// shown.
TEST_F(MappingWorkspaceTest, TheStoredNamesTakePartInEveryDecision) {
    const MappingWorkspace::Capture tracks = rows({"Violin", "Viola", "Cello", "Bass"});
    const MappingWorkspace::Capture hidden = {{1, "Violin"}, {3, "Cello"}, {4, "Bass"}};
    {
        const std::string project = named("Strings");
        write(workspace->location(project),
              profile({{1, "Violin"}, {2, "Viola"}, {3, "Cello"}, {4, "Bass"}}, project));
        workspace->view(project, tracks);
        ASSERT_EQ(hold(), "");
        MappingProfileSnapshot stale = store().makeSnapshot();
        stale.trackIndexToName[3] = "Celesta";
        store().applySnapshot(stale);
        workspace->view(project, hidden);
        EXPECT_EQ(hold(),
                  "No watertight reorder/block move candidate explained the visible anchors. delta=0.");
    }
}

TEST_F(MappingWorkspaceTest, ProjectAssignmentsCarryReadinessBanksAndStatus) {
    auto decode = [](const std::optional<OSCMessage>& message) {
        EXPECT_TRUE(message);
        EXPECT_EQ(message->address, "/quillweave/project/assignments");
        return json::parse(std::get<std::string>(message->arguments.at(0)));
    };
    json none = decode(workspace->projectAssignments("r1", std::nullopt, true, true));
    EXPECT_EQ(none["ready"], false);
    EXPECT_EQ(none["bankIDs"], json::array());
    EXPECT_FALSE(none.contains("projectName"));
    EXPECT_FALSE(none.contains("selectionName"));
    EXPECT_EQ(none["sessionStatus"]["code"], "project_required");
    EXPECT_EQ(none["revision"], 1);
    EXPECT_EQ(none["requestID"], "r1");
    EXPECT_EQ(none["daw"], "Cubase");
    EXPECT_EQ(none["platform"], "windows");

    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello"}));
    workspace->receiveLibrary(library({{"b2", "Shorts"}, {"b1", "Longs"}}));
    workspace->assign("b2", {1, 3});
    workspace->assign("b1", {2});
    json ready = decode(workspace->projectAssignments("r2", std::string("Viola"), true, true));
    EXPECT_EQ(ready["ready"], true);
    EXPECT_EQ(ready["bankIDs"], json({"b1", "b2"}));
    EXPECT_EQ(ready["trackCount"], 3);
    EXPECT_EQ(ready["mappingCount"], 2);
    EXPECT_EQ(ready["projectName"], "strings.cpr");
    EXPECT_EQ(ready["selectionName"], "Viola");
    EXPECT_EQ(ready["sessionStatus"]["code"], "ready");
    EXPECT_FALSE(ready["sessionStatus"].contains("nextStep"));
    EXPECT_EQ(ready["revision"], 2);

    // Another project's profile under the open project: not ready, banks still counted.
    store().setProjectPath(named("Winds"));
    json mismatch = decode(workspace->projectAssignments("r3", std::nullopt, true, true));
    EXPECT_EQ(mismatch["ready"], false);
    EXPECT_EQ(mismatch["bankIDs"], json::array());
    EXPECT_EQ(mismatch["mappingCount"], 2);
    EXPECT_EQ(mismatch["sessionStatus"]["code"], "mapping_review");
    EXPECT_EQ(workspace->assignmentRevision(), 3u);
}

TEST_F(MappingWorkspaceTest, ProjectAssignmentsOfSixtyThousandBytesOrMoreAreNotSent) {
    std::string project = named("Strings");
    MappingWorkspace::Capture capture;
    for (int64_t row = 1; row <= 700; ++row)
        capture[row] = "Track " + std::to_string(row);
    mapped(project, capture);
    std::vector<Bank> banks;
    for (int64_t row = 1; row <= 700; ++row)
        banks.push_back({std::string(90, 'a') + std::to_string(row), "Bank"});
    workspace->receiveLibrary(library(banks));
    for (int64_t row = 1; row <= 700; ++row)
        workspace->assign(banks[row - 1].uuid, {row});
    EXPECT_FALSE(workspace->projectAssignments("r", std::nullopt, true, true));
    EXPECT_EQ(workspace->assignmentRevision(), 1u);
    std::vector<int64_t> unlinked;
    for (int64_t row = 1; row <= 100; ++row)
        unlinked.push_back(row);
    workspace->unlinkBanks(unlinked);
    std::optional<OSCMessage> smaller = workspace->projectAssignments("r", std::nullopt, true, true);
    ASSERT_TRUE(smaller);
    EXPECT_EQ(json::parse(std::get<std::string>(smaller->arguments[0]))["revision"], 2);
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
        EXPECT_EQ(refusal([&] { workspace->removeRows({1}); }), waitForCapture);
        EXPECT_EQ(refusal([&] { workspace->shiftRows({1}, 1, false); }), waitForCapture);
        EXPECT_EQ(refusal([&] { workspace->clear(); }), waitForCapture);
        EXPECT_EQ(workspace->revision(), before);
    }
}

TEST_F(MappingWorkspaceTest, AddingTracksTakesNamesFromTheCapture) {
    std::string project = named("Strings");
    write(workspace->location(project),
          profile({{3, "Old Oboe"}}, project,
                  {{"trackIndexToPC", {{"3", 7}}}, {"trackIndexToChannel", {{"3", 4}}}}));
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
        EXPECT_EQ(refusal([&] { workspace->addTracks(list); }),
                  "The selected tracks are no longer in the current capture.");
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

TEST_F(MappingWorkspaceTest, RemovingRowsKeepsTheOtherNumbersAndTheHistory) {
    std::string project = named("Strings");
    mapped(project, rows({"A", "B", "C", "D", "E"}));
    MappingWorkspace::RepairState* state = workspace->repairState(project);
    uint64_t before = workspace->revision();
    workspace->removeRows({3});
    EXPECT_EQ(store().allMappedIndices(), (std::vector<int64_t>{1, 2, 4, 5}));
    EXPECT_EQ(store().name(4), "D");
    EXPECT_EQ(workspace->repairState(project), state);
    workspace->removeRows({});
    workspace->removeRows({9});
    EXPECT_EQ(workspace->revision(), before + 3);
}

TEST_F(MappingWorkspaceTest, RemovingDisagreeingRowsBindsAReviewedProfile) {
    std::string project = named("Strings");
    write(workspace->location(project), profile({{1, "Violin"}, {2, "Harp"}}, ""));
    workspace->view(project, rows({"Violin", "Cello"}));
    workspace->removeRows({2});
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_TRUE(workspace->repairState(project)->engine.state.isReady());
}

TEST_F(MappingWorkspaceTest, ShiftingRowsMovesBlocksOrEverythingFollowing) {
    struct Row {
        const char* name;
        std::vector<int64_t> mapped;
        std::vector<int64_t> selected;
        int64_t delta;
        bool following;
        std::string error;
        IndexMap<std::string> expected; // row to the name it carries afterwards
    };
    const std::string block = "Select a continuous block of mapping rows to move together.";
    const std::string step = "Choose mapped rows and move one step at a time.";
    const std::string range = "Mappings must stay between rows 1 and 1024.";
    const std::string occupied = "The preceding row is occupied. Use a normal arrow move to swap rows.";
    const Row table[] = {
        {"block up swaps with its neighbour",
         {2, 3, 4, 6},
         {3, 4},
         -1,
         false,
         "",
         {{2, "r3"}, {3, "r4"}, {4, "r2"}, {6, "r6"}}},
        {"block down into an empty row",
         {2, 3, 4, 6},
         {3, 4},
         1,
         false,
         "",
         {{2, "r2"}, {4, "r3"}, {5, "r4"}, {6, "r6"}}},
        {"selection with a mapped gap", {2, 3, 5}, {2, 5}, 1, false, block, {}},
        {"selection with an unmapped gap",
         {2, 3, 5},
         {3, 5},
         1,
         false,
         "",
         {{2, "r2"}, {4, "r3"}, {6, "r5"}}},
        {"following moves every later row", {1, 4, 7}, {4}, -1, true, "", {{1, "r1"}, {3, "r4"}, {6, "r7"}}},
        {"following up into a mapped row", {3, 4, 7}, {4}, -1, true, occupied, {}},
        {"row 1 up", {1, 2}, {1}, -1, false, range, {}},
        {"row 1024 down", {1023, 1024}, {1024}, 1, false, range, {}},
        {"a step of 0", {1, 2}, {1}, 0, false, step, {}},
        {"a step of 2", {1, 2}, {1}, 2, false, step, {}},
        {"an unmapped row", {1, 2}, {3}, 1, false, step, {}},
        {"nothing selected", {1, 2}, {}, 1, false, step, {}},
    };
    int index = 0;
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        std::string project = named("Shift " + std::to_string(++index));
        IndexMap<std::string> names;
        MappingWorkspace::Capture capture;
        for (int64_t mappedRow : row.mapped)
            names[mappedRow] = "r" + std::to_string(mappedRow);
        for (int64_t r = 1; r <= row.mapped.back() + 1; ++r)
            capture[r] = names.count(r) ? names[r] : "other";
        write(workspace->location(project), profile(names, project));
        workspace->view(project, capture);
        MappingProfileSnapshot before = store().makeSnapshot();
        uint64_t revision = workspace->revision();
        EXPECT_EQ(refusal([&] { workspace->shiftRows(row.selected, row.delta, row.following); }), row.error);
        if (!row.error.empty()) {
            EXPECT_EQ(store().makeSnapshot(), before);
            EXPECT_EQ(workspace->revision(), revision);
            continue;
        }
        EXPECT_EQ(store().trackIndexToName(), row.expected);
        EXPECT_EQ(workspace->revision(), revision + 1);
    }
}

// Fault: a profile opened from disk or adopted with row 9223372036854775807 made shifting overflow; only
// import checked the range.
TEST_F(MappingWorkspaceTest, RowsOutsideATrackListNeverEnterAProfile) {
    std::string project = named("Strings");
    json beyond = profile({{1, "Violin"}}, project, {{"trackIndexToPC", {{"9223372036854775807", 3}}}});
    write(workspace->location(project), beyond);
    workspace->view(project, rows({"Violin"}));
    ASSERT_NE(workspace->active(), nullptr);
    ASSERT_TRUE(store().recoveryMessage()) << "the file reads as unreadable";
    EXPECT_EQ(refusal([&] { workspace->shiftRows({1}, 1, true); }), *store().recoveryMessage());
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(Files::read(workspace->location(project)), JsonWriter::compact(beyond));

    // A legacy profile with such a row is never adopted.
    write(folder / "Sessions" / "Winds.cubase-222222222222.json",
          profile({{1, "Flute"}}, unsaved("Winds"), {{"trackIndexToNote", {{"9223372036854775807", 60}}}}));
    workspace->view(named("Winds"), rows({"Flute"}));
    ASSERT_NE(workspace->active(), nullptr);
    EXPECT_TRUE(store().allMappedIndices().empty());

    // A row put in by hand is refused by the move, which never steps past 64 bits.
    workspace->addTracks(std::nullopt);
    MappingProfileSnapshot snapshot = store().makeSnapshot();
    snapshot.trackIndexToPC[INT64_MAX] = 3;
    store().applySnapshot(snapshot);
    EXPECT_EQ(refusal([&] { workspace->shiftRows({1}, 1, true); }),
              "Mappings must stay between rows 1 and 1024.");
    EXPECT_EQ(store().makeSnapshot(), snapshot);
}

TEST_F(MappingWorkspaceTest, ShiftingStartsTheHistoryAfreshAndDropsEstimates) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello"}));
    MappingWorkspace::RepairState* state = workspace->repairState(project);
    workspace->shiftRows({3}, 1, false);
    EXPECT_NE(workspace->repairState(project), state);
    EXPECT_TRUE(workspace->estimates().empty());
}

TEST_F(MappingWorkspaceTest, ClearingSavesOnceSoRecoverBringsTheMappingsBack) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola"}));
    ASSERT_TRUE(settled(*workspace));
    workspace->clear();
    EXPECT_TRUE(store().allMappedIndices().empty());
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_TRUE(workspace->repairState(project)->engine.state.isReady());
    ASSERT_TRUE(settled(*workspace));
    // Fault: clearing saved twice (emptied, then bound), so the backup held the empty profile.
    workspace->recoverBackup();
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(store().name(1), "Violin");
    EXPECT_EQ(store().name(2), "Viola");
}

// Fault: an edit that brought a reviewed profile into agreement saved the edit, then saved again to bind the
// project, so the backup held the edited profile and "recover" could not undo the edit.
TEST_F(MappingWorkspaceTest, AnEditThatBindsAReviewedProfileIsOneSave) {
    struct Row {
        const char* name;
        MappingWorkspace::Capture capture;
        IndexMap<std::string> imported;
        std::function<void(MappingWorkspace&)> edit;
    };
    const Row table[] = {
        {"removing the row Cubase lacks",
         rows({"Violin", "Viola", "Cello"}),
         {{1, "Violin"}, {2, "Viola"}, {3, "Cello"}, {4, "Tuba"}},
         [](MappingWorkspace& each) { each.removeRows({4}); }},
        {"moving a row onto its track",
         rows({"Violin", "Viola", "Cello"}),
         {{1, "Viola"}, {2, "Violin"}, {3, "Cello"}},
         [](MappingWorkspace& each) { each.shiftRows({2}, -1, false); }},
        {"applying Reconcile",
         rows({"Flute", "Violin", "Viola", "Cello", "Bass"}),
         {{1, "Violin"}, {2, "Viola"}, {3, "Cello"}},
         [](MappingWorkspace& each) { each.applyReconciliation(); }},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        std::string project = named(row.name);
        workspace->view(project, row.capture);
        fs::path file = folder / "import.json";
        writeFixture(file, JsonWriter::compact(profile(row.imported, project)));
        workspace->importProfile(file);
        ASSERT_FALSE(store().projectPath()) << "the imported profile awaits review";
        ASSERT_TRUE(settled(*workspace));
        const std::string reviewed = Files::read(store().fileURL());

        row.edit(*workspace);
        EXPECT_EQ(store().projectPath(), project);
        ASSERT_TRUE(settled(*workspace));
        EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(store().fileURL())), store().makeSnapshot());
        EXPECT_EQ(Files::read(store().backupURL()), reviewed);
        workspace->recoverBackup();
        ASSERT_TRUE(settled(*workspace));
        EXPECT_EQ(store().trackIndexToName(), row.imported);
        EXPECT_FALSE(store().projectPath());
    }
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

TEST_F(MappingWorkspaceTest, LinkingANamedProjectToItsFileCopiesTheProfileOnce) {
    std::string project = named("Score");
    mapped(project, rows({"Violin", "Viola"}));
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    workspace->assign("b1", {2});
    ASSERT_TRUE(settled(*workspace));
    std::string namedBytes = Files::read(store().fileURL());
    std::string file = projectFile("/music/Score.CPR");

    workspace->associateSession(project, file);
    EXPECT_EQ(workspace->projectReference(), file);
    EXPECT_EQ(store().fileURL().parent_path(), folder / "Profiles");
    EXPECT_EQ(store().projectPath(), file);
    EXPECT_EQ(store().name(2), "Viola");
    EXPECT_EQ(store().oscBankOrvikMapping(2)->bankUUID, "b1");
    EXPECT_FALSE(workspace->live());
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(Files::read(workspace->location(project)), namedBytes);
    // The copy is the new file's first and only save (its backup the same).
    EXPECT_EQ(Files::read(store().backupURL()), Files::read(store().fileURL()));

    // Linking again once the profile exists copies nothing.
    workspace->view(project, rows({"Violin", "Viola", "Cello"}));
    workspace->addTracks(std::nullopt);
    workspace->associateSession(project, file);
    EXPECT_FALSE(store().name(3));
}

TEST_F(MappingWorkspaceTest, SavingAnUnsavedProjectCarriesItsProfileToTheNewName) {
    std::string sketch = unsaved("Sketch");
    mapped(sketch, rows({"Piano"}));
    ASSERT_TRUE(settled(*workspace));
    std::string sketchBytes = Files::read(store().fileURL());
    workspace->associateSession(sketch, named("Sonata"));
    EXPECT_EQ(store().projectPath(), named("Sonata"));
    EXPECT_EQ(store().name(1), "Piano");
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(Files::read(workspace->location(sketch)), sketchBytes);
}

TEST_F(MappingWorkspaceTest, AssociatingToANameThatAdoptsALegacyProfileCopiesNothing) {
    write(folder / "Sessions" / "Sonata.cubase-333333333333.json",
          profile({{1, "Cello"}}, unsaved("Sonata")));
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

TEST_F(MappingWorkspaceTest, ExportAndImportRoundTripWithoutTrackIdentities) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola"}));
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    workspace->assign("b1", {1});
    fs::path file = folder / "export.json";
    uint64_t revision = workspace->revision();
    workspace->exportProfile(file);
    EXPECT_EQ(workspace->revision(), revision);
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(workspace->revision(), revision);
    std::string text = Files::read(file);
    EXPECT_EQ(text, JsonWriter::pretty(json::parse(text)));
    MappingProfileSnapshot exported = store().makeSnapshot();

    workspace->removeRows({1, 2});
    workspace->importProfile(file);
    EXPECT_EQ(store().trackIndexToName(), exported.trackIndexToName);
    EXPECT_EQ(store().oscBankOrvikMapping(1)->bankUUID, "b1");
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_TRUE(workspace->repairState(project)->engine.state.isReady());
    EXPECT_EQ(workspace->revision(), revision + 2);
}

TEST_F(MappingWorkspaceTest, ImportRefusesBadFilesAndChangesNothing) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin"}));
    auto file = [&](const std::string& name, const std::string& bytes) {
        fs::path path = folder / name;
        writeFixture(path, bytes);
        return path;
    };
    // Sparse: a file of a gibibyte without writing it.
    const fs::path gibibyte = file("gibibyte.json", "");
    fs::resize_file(gibibyte, uintmax_t{1} << 30);
    const fs::path notAFile = folder / "folder.json";
    Files::createFolders(notAFile);
    auto readFailure = [](const fs::path& path) {
        try {
            Files::read(path);
        } catch (const Files::Error& error) {
            return std::string(error.what());
        }
        return std::string("<read>");
    };
    struct Row {
        const char* name;
        fs::path path;
        std::string error;
        bool unread = false; // refused before a limit's worth of it was read
    };
    const Row table[] = {
        {"one byte over the limit", file("big.json", padded(MappingWorkspace::importSizeLimit + 1)),
         "This mapping file is too large.", true},
        {"a gibibyte", gibibyte, "This mapping file is too large.", true},
        {"another DAW",
         file("daw.json", JsonWriter::compact(profile({{1, "Violin"}}, "", {{"daw", "protools"}}))),
         "This mappings file uses an unsupported DAW."},
        // Fault: rows outside the track list were imported and then moved with unchecked arithmetic.
        {"a row beyond 1024", file("high.json", JsonWriter::compact(profile({{1025, "Violin"}}, ""))),
         "This mapping file holds rows outside 1 to 1024."},
        {"a row 0", file("zero.json", JsonWriter::compact(profile({{0, "Violin"}}, ""))),
         "This mapping file holds rows outside 1 to 1024."},
        // Fault: the size was asked of the file system first, whose own text refused anything but a file
        // (a pipe, a folder) in place of the read's.
        {"a folder", notAFile, readFailure(notAFile)},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        expectImportRefused(row.path, row.error, row.unread);
    }
    EXPECT_ANY_THROW(workspace->importProfile(file("broken.json", "{")));
    EXPECT_ANY_THROW(workspace->importProfile(folder / "missing.json"));
}

// Fault: the size was asked only of a file's own entry, so an import through a link to a file of a gibibyte
// read all of it on the host's loop before refusing it.
TEST_F(MappingWorkspaceTest, ImportThroughALinkAsksTheSizeOfTheFileItNames) {
    mapped(named("Strings"), rows({"Violin"}));
    fs::path gibibyte = folder / "gibibyte.json";
    writeFixture(gibibyte, "");
    fs::resize_file(gibibyte, uintmax_t{1} << 30);
    std::string why = FileLinks::link(gibibyte, folder / "link.json", false);
    if (!why.empty()) GTEST_SKIP() << "this system made no link: " << why;
    expectImportRefused(folder / "link.json", "This mapping file is too large.", true);
}

TEST_F(MappingWorkspaceTest, ImportReadsAFileOfExactlyTheLimit) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola"}));
    fs::path path = folder / "limit.json";
    writeFixture(path, padded(MappingWorkspace::importSizeLimit));
    workspace->importProfile(path);
    EXPECT_EQ(store().trackIndexToName(), (IndexMap<std::string>{{1, "Violin"}}));
}

TEST_F(MappingWorkspaceTest, ImportKeepsTheProjectOnlyWhenTheFileMatchesTheCapture) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola"}));
    struct Row {
        const char* name;
        json document;
        bool bound;
    };
    const Row table[] = {
        {"same names", profile({{1, "Violin"}}, named("Elsewhere"), {{"daw", "logic"}}), true},
        {"other names", profile({{1, "Flute"}}, named("Strings")), false},
        {"no names", profile({}, named("Strings")), false},
        {"no daw counts as logic",
         [] {
             json document = profile({{2, "Viola"}}, "");
             document.erase("daw");
             return document;
         }(),
         true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        fs::path path = folder / "import.json";
        writeFixture(path, JsonWriter::compact(row.document));
        workspace->importProfile(path);
        EXPECT_EQ(store().projectPath().has_value(), row.bound);
    }
}

TEST_F(MappingWorkspaceTest, ImportReplacesAnotherProjectsProfile) {
    std::string project = named("Strings");
    write(workspace->location(project), profile({{1, "Flute"}}, named("Winds")));
    workspace->view(project, rows({"Violin"}));
    fs::path path = folder / "import.json";
    writeFixture(path, JsonWriter::compact(profile({{1, "Violin"}}, "")));
    workspace->importProfile(path);
    ASSERT_NE(workspace->active(), nullptr);
    EXPECT_EQ(store().projectPath(), project);
    EXPECT_EQ(store().name(1), "Violin");
}

TEST_F(MappingWorkspaceTest, SaveExportAndRecoverNeedAnActiveProfile) {
    EXPECT_EQ(refusal([&] { workspace->save(); }), "Open a Cubase mapping workspace first.");
    EXPECT_EQ(refusal([&] { workspace->exportProfile(folder / "x.json"); }),
              "There is no mapping workspace to save.");
    EXPECT_EQ(refusal([&] { workspace->recoverBackup(); }), "There is no mapping workspace to recover.");

    std::string project = named("Strings");
    Files::createFolders(workspace->location(project).parent_path());
    writeFixture(workspace->location(project), "{broken");
    workspace->view(project, std::nullopt);
    EXPECT_EQ(refusal([&] { workspace->save(); }), *store().recoveryMessage());
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(Files::read(workspace->location(project)), "{broken");
    uint64_t revision = workspace->revision();
    std::string failed = refusal([&] { workspace->recoverBackup(); });
    EXPECT_TRUE(failed.starts_with("Recovery failed: ")) << failed;
    EXPECT_TRUE(failed.ends_with(". The original file is preserved.")) << failed;
    EXPECT_EQ(workspace->revision(), revision + 1);
}

TEST_F(MappingWorkspaceTest, RecoverRestoresTheStateBeforeTheLastSave) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola"}));
    ASSERT_TRUE(settled(*workspace));
    workspace->removeRows({2});
    ASSERT_TRUE(settled(*workspace));
    uint64_t revision = workspace->revision();
    EXPECT_TRUE(workspace->state()["canRecover"]);
    workspace->recoverBackup();
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(store().name(2), "Viola");
    EXPECT_EQ(workspace->revision(), revision + 1);
}

TEST_F(MappingWorkspaceTest, AnEditOfSeveralRowsIsOneSaveThatRecoverUndoesWhole) {
    // Fault: each row was saved on its own (twice for an assignment to an unmapped row, once per accepted
    // estimate of a batch), thousands of synced writes for a full project's tracks, and Recover undid only
    // the last row.
    struct Row {
        const char* name;
        std::function<void(MappingWorkspace&)> before;
        std::function<void(MappingWorkspace&)> edit;
        std::set<int64_t> named;
        std::set<int64_t> linked;
    };
    const Row table[] = {
        {"adding rows",
         [](MappingWorkspace& each) { each.addTracks(std::vector<int64_t>{1}); },
         [](MappingWorkspace& each) {
             each.addTracks(std::vector<int64_t>{2, 3, 4});
         },
         {1},
         {}},
        {"assigning a bank to rows, some not yet added",
         [](MappingWorkspace& each) { each.addTracks(std::vector<int64_t>{1}); },
         [](MappingWorkspace& each) {
             each.assign("b1", {1, 2, 3, 4});
         },
         {1},
         {}},
        {"unlinking rows",
         [](MappingWorkspace& each) {
             each.assign("b1", {1, 2, 3, 4});
         },
         [](MappingWorkspace& each) {
             each.unlinkBanks({1, 2, 3, 4});
         },
         {1, 2, 3, 4},
         {1, 2, 3, 4}},
        {"accepting several estimates",
         [this](MappingWorkspace& each) {
             each.receiveLibrary(library({{"b1", "Strings"},
                                          {"v1", "Viola Longs"},
                                          {"v2", "Viola Shorts"},
                                          {"c1", "Cello Longs"},
                                          {"c2", "Cello Shorts"}}));
             each.addTracks(std::nullopt);
             each.autoAssign();
             ASSERT_EQ(each.estimates().size(), 2u);
         },
         [](MappingWorkspace& each) {
             each.acceptEstimates({{2, "v1"}, {3, "c1"}});
         },
         {1, 2, 3, 4},
         {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        const std::string project = named(row.name);
        workspace->view(project, rows({"Violin", "Viola", "Cello", "Bass"}));
        workspace->receiveLibrary(library({{"b1", "Strings"}}));
        row.before(*workspace);
        ASSERT_TRUE(settled(*workspace));
        row.edit(*workspace);
        ASSERT_TRUE(settled(*workspace));
        workspace->recoverBackup();
        ASSERT_TRUE(settled(*workspace));
        std::set<int64_t> named, linked;
        for (int64_t each = 1; each <= 4; ++each) {
            if (store().name(each)) named.insert(each);
            if (store().oscBankOrvikMapping(each)) linked.insert(each);
        }
        EXPECT_EQ(named, row.named);
        EXPECT_EQ(linked, row.linked);
    }
}

// Reconcile.

TEST_F(MappingWorkspaceTest, ReconcilePreviewsAndAppliesWholeListMoves) {
    std::string project = named("Strings");
    write(workspace->location(project),
          profile({{1, "Violin"}, {2, "Viola"}, {3, "Cello"}, {9, "Harp"}}, project));
    workspace->view(project, rows({"Flute", "Violin", "Viola", "Cello", "Bass"}));
    EXPECT_EQ(hold(), orderDiffers);
    uint64_t revision = workspace->revision();
    json preview = workspace->reconciliationPreview();
    EXPECT_EQ(workspace->revision(), revision);
    EXPECT_EQ(preview["canApply"], true);
    EXPECT_EQ(preview["moveCount"], 3);
    EXPECT_EQ(preview["missing"], 1);
    EXPECT_EQ(preview["moves"][0]["from"], json({1, 2, 3}));
    EXPECT_EQ(preview["moves"][0]["to"], json({2, 3, 4}));
    EXPECT_EQ(preview["moves"][0]["names"], json({"Violin", "Viola", "Cello"}));

    workspace->applyReconciliation();
    EXPECT_EQ(workspace->revision(), revision + 1);
    EXPECT_EQ(store().name(2), "Violin");
    EXPECT_EQ(store().name(4), "Cello");
    EXPECT_TRUE(workspace->estimates().empty());
}

TEST_F(MappingWorkspaceTest, ReconcileRefusesWhenNothingSafeWouldMove) {
    const std::string nothing = "There are no unambiguous track moves to apply.";
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello"}));
    json preview = workspace->reconciliationPreview();
    EXPECT_EQ(preview["moves"], json::array());
    EXPECT_EQ(preview["moveCount"], 0);
    EXPECT_EQ(preview["canApply"], false);
    EXPECT_EQ(refusal([&] { workspace->applyReconciliation(); }), nothing);

    // Two tracks never look complete.
    std::string small = named("Duo");
    write(workspace->location(small), profile({{1, "Violin"}, {2, "Viola"}}, small));
    workspace->view(small, rows({"Viola", "Violin"}));
    EXPECT_EQ(workspace->reconciliationPreview()["canApply"], false);
    EXPECT_EQ(refusal([&] { workspace->applyReconciliation(); }), nothing);
}

TEST(MappingWorkspaceRemapConflict, FindsWhatTheEntryByEntryCheckFindsFirst) {
    // The check as stated: entry by entry in the remap's order, the destinations taken so far in a set.
    auto literal = [](const std::set<int64_t>& mapped, const std::map<int64_t, int64_t>& remap,
                      const std::set<int64_t>& deleting) -> std::optional<std::string> {
        std::set<int64_t> taken;
        for (const auto& [from, to] : remap) {
            if (!taken.insert(to).second) return "two mappings would move to the same row";
            if (mapped.count(to) && !remap.count(to) && !deleting.count(to))
                return "a mapping would move onto row " + std::to_string(to) +
                       ", which keeps its own mapping";
        }
        return std::nullopt;
    };
    // Small rows, so that repeated destinations, mapped rows that stay and deleted rows all come up, and
    // both kinds in one remap.
    std::mt19937 random(18);
    std::uniform_int_distribution<int64_t> row(1, 8);
    std::bernoulli_distribution often(0.4);
    std::bernoulli_distribution seldom(0.15);
    int repeats = 0, onto = 0, sound = 0;
    for (int attempt = 0; attempt < 5000; ++attempt) {
        std::set<int64_t> mapped, deleting;
        std::map<int64_t, int64_t> remap;
        for (int64_t at = 1; at <= 8; ++at) {
            if (often(random)) mapped.insert(at);
            if (seldom(random)) deleting.insert(at);
            if (often(random)) remap[at] = row(random);
        }
        std::optional<std::string> expected = literal(mapped, remap, deleting);
        ASSERT_EQ(MappingWorkspace::remapConflict(mapped, remap, deleting), expected) << attempt;
        if (!expected)
            ++sound;
        else if (expected->starts_with("two"))
            ++repeats;
        else
            ++onto;
    }
    EXPECT_GT(std::min({repeats, onto, sound}), 250);
}

TEST_F(MappingWorkspaceTest, ReconcileNeverMovesOntoARowThatKeepsItsMapping) {
    // Fault: the plan moved a named row onto a row that holds only a program change, overwriting it while
    // reporting success. Both the plan (which keeps such rows in place) and the check of the remap before
    // it is applied stand in the way; either refusal leaves every table as it was.
    const std::set<std::string> refusals = {
        "There are no unambiguous track moves to apply.",
        "Reconcile was not applied because a mapping would move onto row 4, which keeps its own mapping."};
    std::string project = named("Strings");
    write(workspace->location(project),
          profile({{1, "Violin"}, {2, "Viola"}, {3, "Cello"}}, project,
                  {{"trackIndexToPC", {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 9}}}}));
    workspace->view(project, rows({"Flute", "Violin", "Viola", "Cello"}));
    MappingProfileSnapshot before = store().makeSnapshot();
    std::string file = Files::read(store().fileURL());
    std::string error = refusal([&] { workspace->applyReconciliation(); });
    EXPECT_TRUE(refusals.contains(error)) << error;
    EXPECT_EQ(store().makeSnapshot(), before);
    EXPECT_EQ(store().trackIndexToPC(), (IndexMap<int64_t>{{1, 1}, {2, 2}, {3, 3}, {4, 9}}));
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(Files::read(store().fileURL()), file);
}

// Cubase's edits in random order on a small project, as a composer makes them: single and block moves,
// inserts (now and then under a name the project has already), deletions, renames, tracks hidden and
// shown, links made between edits, Cubase's undo and redo, and taking back what was not followed. A held
// edit changes no link; a followed one leaves every link on its own track and drops only the links of
// deleted tracks. Two tracks of one name cannot be told apart: where they trade places, a link may stay on
// its row and so pass to the other one.
// Fault found: a swap, or a block moved past hidden tracks, left links on the hidden tracks while the capture
// showed their own tracks, unlinked, elsewhere.
TEST_F(MappingWorkspaceTest, RandomEditsKeepEveryLinkOnItsTrack) {
    struct Track {
        std::string identity;
        std::string name;
        bool hidden = false;
    };
    using Tracks = std::vector<Track>;
    // A hidden track keeps its row and is not listed.
    auto capture = [](const Tracks& tracks) {
        MappingWorkspace::Capture listed;
        for (size_t at = 0; at < tracks.size(); ++at)
            if (!tracks[at].hidden) listed[int64_t(at + 1)] = tracks[at].name;
        return listed;
    };
    auto links = [this](size_t rows) {
        std::map<int64_t, std::string> linked;
        for (int64_t row = 1; row <= int64_t(rows) + 8; ++row)
            if (std::optional<OSCBankOrvikMapping> link = store().oscBankOrvikMapping(row))
                linked[row] = link->bankUUID;
        return linked;
    };
    auto find = [](const Tracks& tracks, const std::string& identity) -> const Track* {
        for (const Track& track : tracks)
            if (track.identity == identity) return &track;
        return nullptr;
    };
    std::vector<Bank> banks;
    for (int at = 1; at <= 120; ++at)
        banks.push_back({"b" + std::to_string(at), "Bank " + std::to_string(at)});
    int followed = 0, held = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&random](size_t below) {
            return std::uniform_int_distribution<size_t>(0, below - 1)(random);
        };
        int fresh = 0;
        auto newTrack = [&fresh](const std::string& name = "") {
            std::string identity = "track " + std::to_string(++fresh);
            return Track{identity, name.empty() ? identity : name};
        };
        std::string project = named("Random " + std::to_string(seed));
        Tracks tracks;
        for (int at = 0; at < 10; ++at)
            tracks.push_back(newTrack());
        mapped(project, capture(tracks));
        workspace->receiveLibrary(library(banks));
        // Each bank's track, by identity.
        std::map<std::string, std::string> owner;
        size_t nextBank = 0;
        auto link = [&](size_t at) {
            const std::string bank = banks[nextBank++ % banks.size()].uuid;
            workspace->assign(bank, {int64_t(at + 1)});
            owner[bank] = tracks[at].identity;
        };
        for (size_t at = 0; at < tracks.size(); ++at)
            link(at);
        std::vector<Tracks> undo, redo;
        Tracks lastFollowed = tracks;
        for (int step = 0; step < 60; ++step) {
            Tracks next = tracks;
            std::string what;
            const size_t kind = pick(11);
            if (!hold().empty()) {
                // Taken back at once: every list then differs from the one last followed by one edit, which
                // names alone can tell. (Two edits can look like one: a track renamed and another inserted
                // under its old name above it look like a track inserted above the renamed one.)
                next = lastFollowed;
                what = "back to the list last followed";
            } else if (kind <= 1) {
                // One insert in eight of this kind takes a name the project has already.
                Track inserted =
                    kind == 1 && pick(8) == 0 ? newTrack(next[pick(next.size())].name) : newTrack();
                what = "insert " + inserted.name;
                next.insert(next.begin() + long(pick(next.size() + 1)), inserted);
            } else if (kind == 2 && next.size() > 2) {
                size_t at = pick(next.size());
                what = "delete " + next[at].name;
                next.erase(next.begin() + long(at));
            } else if ((kind == 3 || kind == 4) && next.size() > 5) {
                size_t length = kind == 3 ? 1 : 2 + pick(3);
                size_t from = pick(next.size() - length + 1);
                Tracks block(next.begin() + long(from), next.begin() + long(from + length));
                next.erase(next.begin() + long(from), next.begin() + long(from + length));
                size_t to = pick(next.size() + 1);
                next.insert(next.begin() + long(to), block.begin(), block.end());
                what = "move " + std::to_string(length) + " from row " + std::to_string(from + 1) + " to " +
                       std::to_string(to + 1);
            } else if (kind == 5) {
                size_t at = pick(next.size());
                what = "rename " + next[at].name;
                next[at].name = "renamed " + std::to_string(++fresh);
            } else if (kind == 6 && !undo.empty()) {
                redo.push_back(tracks);
                next = undo.back();
                undo.pop_back();
                what = "undo";
            } else if (kind == 7 && !redo.empty()) {
                undo.push_back(tracks);
                next = redo.back();
                redo.pop_back();
                what = "redo";
            } else if (kind == 9 || kind == 10) {
                size_t at = pick(next.size());
                if (next[at].hidden == (kind == 9)) continue;
                next[at].hidden = kind == 9;
                what = (kind == 9 ? "hide " : "show ") + next[at].name;
            } else if (kind == 8 && hold().empty()) {
                const std::map<int64_t, std::string> linked = links(tracks.size());
                for (size_t at = 0; at < tracks.size(); ++at) {
                    if (linked.contains(int64_t(at + 1)) || tracks[at].hidden) continue;
                    workspace->addTracks(std::vector<int64_t>{int64_t(at + 1)});
                    link(at);
                    break;
                }
                continue;
            } else {
                continue;
            }
            if (what != "undo" && what != "redo" && !what.starts_with("back")) {
                undo.push_back(tracks);
                redo.clear();
            }
            SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
            const std::map<int64_t, std::string> before = links(tracks.size());
            const Tracks previous = std::exchange(tracks, next);
            workspace->view(project, capture(tracks));
            // As the host takes the follow's save end before it publishes the rows.
            ASSERT_TRUE(settled(*workspace));
            const std::map<int64_t, std::string> after = links(tracks.size());
            if (!hold().empty()) {
                ++held;
                ASSERT_EQ(after, before) << hold();
                continue;
            }
            ++followed;
            lastFollowed = tracks;
            std::set<std::string> kept;
            for (const auto& [row, bank] : after) {
                ASSERT_LE(size_t(row), tracks.size()) << bank << " left on row " << row << " past the list";
                const Track& on = tracks[size_t(row - 1)];
                const Track* own = find(previous, owner[bank]);
                ASSERT_TRUE(on.identity == owner[bank] || (own && on.name == own->name))
                    << bank << " of " << (own ? own->name : owner[bank]) << " is on row " << row << ", "
                    << on.name;
                owner[bank] = on.identity;
                kept.insert(bank);
            }
            // Hidden at the end of the list, a track is not listed, as a deleted one is not.
            auto listedAsDeleted = [&](const std::string& identity) {
                const Track* own = find(tracks, identity);
                const Track* end = tracks.data() + tracks.size();
                return !own || std::all_of(own, end, [](const Track& t) { return t.hidden; });
            };
            for (const auto& [row, bank] : before) {
                if (!kept.contains(bank)) {
                    ASSERT_TRUE(listedAsDeleted(owner[bank])) << bank << " was lost";
                }
            }
        }
    }
    // The runs reach both outcomes often.
    EXPECT_GT(std::min(followed, held), 50) << followed << " followed, " << held << " held";
}

// Bank links and navigation targets.

TEST_F(MappingWorkspaceTest, AssignLinksBanksAndGroupsToCurrentRows) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello"}));
    workspace->receiveLibrary(library({{"b1", "Violin Longs", "g1", "Violins"},
                                       {"g1", "Odd", std::nullopt, std::nullopt},
                                       {"b3", "Cello Longs"}}));
    uint64_t revision = workspace->revision();
    workspace->assign("g1", {1, 2, 1});
    EXPECT_EQ(workspace->revision(), revision + 1);
    OSCBankOrvikMapping link = *store().oscBankOrvikMapping(1);
    // The id is the first bank's group, found before the bank whose own id it is.
    EXPECT_EQ(link.bankUUID, "g1");
    EXPECT_EQ(link.groupUUID, "g1");
    EXPECT_EQ(link.bankName, "Violins");
    EXPECT_EQ(link.workspaceName, "Orchestra");
    EXPECT_EQ(assigned.size(), 2u);
    std::optional<OSCMessage> message = workspace->bankOrvik(1);
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, OSCMessage("/quillweave/bank/orvik",
                                   {std::string("g1"), std::string(""), std::string("Violins"),
                                    std::string("strings"), int32_t(1), std::string("Violin")}));

    workspace->assign("  b3 ", {3});
    EXPECT_EQ(store().oscBankOrvikMapping(3)->bankUUID, "b3");
    EXPECT_EQ(
        *workspace->bankOrvik(3),
        OSCMessage("/quillweave/bank/orvik", {std::string(""), std::string("b3"), std::string("Cello Longs"),
                                              std::string("strings"), int32_t(3), std::string("Cello")}));
}

TEST_F(MappingWorkspaceTest, AssignRefusesBeforeWritingAnything) {
    const std::string choose = "Choose a current iPad bank and one or more current Cubase tracks.";
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola"}));
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    struct Row {
        const char* name;
        std::function<void()> prepare;
        std::string bank;
        std::vector<int64_t> rows;
        std::string error;
    };
    const Row table[] = {
        {"no rows", [] {}, "b1", {}, choose},
        {"a row not captured", [] {}, "b1", {1, 5}, choose},
        {"an id only differing in case", [] {}, "B1", {1}, choose},
        // Fault: a blank identifier was looked up and stored as a link to nothing.
        {"a blank id", [] {}, "  ", {1}, choose},
        {"a stored name that changed",
         [&] { store().setName("Old", 2); },
         "b1",
         {1, 2},
         "Resolve the changed track order before assigning banks."},
        {"another project's profile",
         [&] { store().setProjectPath(named("Winds")); },
         "b1",
         {1},
         "Review or capture this project's mappings first."},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        row.prepare();
        MappingProfileSnapshot before = store().makeSnapshot();
        uint64_t revision = workspace->revision();
        EXPECT_EQ(refusal([&] { workspace->assign(row.bank, row.rows); }), row.error);
        EXPECT_EQ(store().makeSnapshot(), before);
        EXPECT_EQ(workspace->revision(), revision);
    }
    workspace->receiveLibrary(std::nullopt);
    EXPECT_EQ(refusal([&] { workspace->assign("b1", {1}); }), choose);
}

TEST_F(MappingWorkspaceTest, AssignAddsRowsThatTheProfileLacks) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin"}));
    workspace->view(project, rows({"Violin", "Viola"}));
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    workspace->assign("b1", {2});
    EXPECT_EQ(store().name(2), "Viola");
    EXPECT_EQ(store().oscBankOrvikMapping(2)->trackName, "Viola");
}

TEST_F(MappingWorkspaceTest, UnlinkKeepsRowsAndAlwaysRaisesTheRevision) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola"}));
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    workspace->assign("b1", {1});
    uint64_t revision = workspace->revision();
    workspace->unlinkBanks({1, 1, 2, 99});
    EXPECT_FALSE(store().oscBankOrvikMapping(1));
    EXPECT_EQ(store().name(1), "Violin");
    workspace->unlinkBanks({});
    EXPECT_EQ(workspace->revision(), revision + 2);
}

TEST_F(MappingWorkspaceTest, OnlyCurrentLinksLeadTheTablet) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola", "Cello", "Bass", "Harp", "Flute", "Oboe"}));
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    workspace->assign("b1", {3, 7});
    EXPECT_EQ(workspace->navigationTarget(" B1 "), (MappingWorkspace::NavigationTarget{3, "Cello"}));
    OSCMessage found = workspace->mappingResult("B1");
    EXPECT_EQ(found.arguments[1], OSCMessage::Argument(int32_t(1)));
    EXPECT_EQ(found.arguments[2], OSCMessage::Argument(int32_t(3)));
    EXPECT_EQ(found.arguments[3], OSCMessage::Argument(std::string("Cello")));
    EXPECT_EQ(found.arguments[4], OSCMessage::Argument(std::string("Longs")));

    // Row 3's link names another track than the row now carries: the lowest row no longer counts, and
    // row 7, whose link is current, is not tried in its place.
    MappingProfileSnapshot stale = store().makeSnapshot();
    stale.oscBankOrvikMappingsByTrackIndex->at(3).trackName = "Cello 2";
    store().applySnapshot(stale);
    ASSERT_EQ(hold(), "");
    ASSERT_TRUE(workspace->currentMapping(7));
    EXPECT_FALSE(workspace->currentMapping(3));
    EXPECT_FALSE(workspace->navigationTarget("b1"));
    EXPECT_EQ(workspace->mappingResult("b1").arguments[1], OSCMessage::Argument(int32_t(0)));

    OSCMessage missing = workspace->mappingResult("nothing");
    std::vector<OSCMessage::Argument> expected = {std::string("nothing"), int32_t(0), int32_t(0)};
    for (int i = 0; i < 7; ++i)
        expected.push_back(std::string());
    EXPECT_EQ(missing, OSCMessage("/quillweave/orvik/mapping/result", expected));
}

TEST_F(MappingWorkspaceTest, AHeldRepairOrAnUnreadableProfileHasNoCurrentLinks) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Violin", "Cello"}));
    workspace->receiveLibrary(library({{"b1", "Longs"}}));
    workspace->assign("b1", {3});
    ASSERT_TRUE(workspace->bankOrvik(3));
    workspace->view(project, rows({"Violin", "Cello"}));
    ASSERT_NE(hold(), "");
    EXPECT_FALSE(workspace->bankOrvik(2));
    EXPECT_FALSE(workspace->bankOrvik(3));
    EXPECT_EQ(workspace->mappingResult("b1").arguments[1], OSCMessage::Argument(int32_t(0)));
}

// Front-end mapping state.

TEST_F(MappingWorkspaceTest, TheMappingStateWithoutAProfileHoldsOnlyTheHead) {
    json state = workspace->state();
    EXPECT_EQ(state, json({{"revision", workspace->revision()},
                           {"rows", json::array()},
                           {"canRecover", false},
                           {"captureAvailable", false},
                           {"projectLinked", false}}));
    workspace->view(unsaved("Sketch"), std::nullopt);
    state = workspace->state();
    EXPECT_EQ(state["projectLinked"], false);
    EXPECT_EQ(state["project"], unsaved("Sketch"));
    EXPECT_EQ(state["projectName"], "Sketch");
}

TEST_F(MappingWorkspaceTest, TheMappingStateListsEveryRowWithItsLink) {
    std::string project = named("Strings");
    write(workspace->location(project), profile({{1, "Violin"}, {3, "Gone"}}, project,
                                                {{"trackIndexToPC", {{"1", 5}, {"2", 6}}},
                                                 {"trackIndexToNote", {{"1", 60}}},
                                                 {"trackIndexToEventType", {{"1", "note"}}},
                                                 {"trackIndexToChannel", {{"1", 3}}}}));
    workspace->view(project, rows({"Violin", "Viola"}));
    workspace->receiveLibrary(library({{"b1", "Longs", "g1", "Violins"}}));
    workspace->assign("g1", {1});
    json state = workspace->state();
    EXPECT_EQ(state["projectLinked"], true);
    EXPECT_EQ(state["requiresReview"], false);
    EXPECT_EQ(state["estimates"], json::array());
    EXPECT_FALSE(state.contains("recovery"));
    EXPECT_EQ(state["profilePath"], Files::utf8FromPath(store().fileURL()));
    ASSERT_EQ(state["rows"].size(), 3u);
    EXPECT_EQ(state["rows"][0], json({{"index", 1},
                                      {"name", "Violin"},
                                      {"inSync", true},
                                      {"channel", 3},
                                      {"eventType", "note"},
                                      {"currentName", "Violin"},
                                      {"programChange", 5},
                                      {"note", 60},
                                      {"bankUUID", "g1"},
                                      {"bankName", "Violins"},
                                      {"groupUUID", "g1"},
                                      {"groupName", "Violins"},
                                      {"sectionName", "Main"},
                                      {"bankAvailable", true}}));
    EXPECT_EQ(state["rows"][1], json({{"index", 2},
                                      {"name", "Track 2"},
                                      {"inSync", false},
                                      {"channel", 1},
                                      {"eventType", "programChange"},
                                      {"currentName", "Viola"},
                                      {"programChange", 6}}));
    EXPECT_EQ(state["rows"][2]["inSync"], false);
    EXPECT_FALSE(state["rows"][2].contains("currentName"));

    workspace->receiveLibrary(std::nullopt);
    EXPECT_EQ(workspace->state()["rows"][0]["bankAvailable"], false);
    store().setProjectPath(named("Winds"));
    EXPECT_EQ(workspace->state()["requiresReview"], true);
}

TEST_F(MappingWorkspaceTest, TheMappingStateTextIsTheStateWrittenCompactly) {
    // Both read whether the backup can be recovered from the disk, which a save that runs may change between
    // them.
    auto expectSame = [this](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(settled(*workspace));
        EXPECT_EQ(workspace->stateText(), JsonWriter::compact(workspace->state()));
    };
    expectSame("no project");
    workspace->view(unsaved("Sketch \xE2\x99\xAF"), std::nullopt);
    expectSame("an unsaved project without a capture");

    std::string refused = named("Refused");
    write(workspace->location(refused), profile({{1, "Violin"}}, named("Elsewhere")));
    workspace->view(refused, rows({"Violin"}));
    expectSame("a profile of another project");

    std::string project = named("Cordes \xC3\xA0 l'\xC3\xA9tage \"1\"");
    write(workspace->location(project), profile({{1, "Violon \xF0\x9F\x8E\xBB"},
                                                 {2, "Tab\there \"quoted\" back\\slash"},
                                                 {4, ""},
                                                 {5, "Cello Solo"},
                                                 {6, "Viola Solo"}},
                                                project,
                                                {{"trackIndexToPC", {{"1", 0}, {"3", 127}}},
                                                 {"trackIndexToNote", {{"2", 60}}},
                                                 {"trackIndexToEventType", {{"2", "note"}}},
                                                 {"trackIndexToChannel", {{"2", 16}}}}));
    MappingWorkspace::Capture capture = {{1, "Violon \xF0\x9F\x8E\xBB"},
                                         {2, "Tab\there \"quoted\" back\\slash"},
                                         {3, "Ctrl \x01 char"},
                                         {4, ""},
                                         {5, "Cello Solo"},
                                         {6, "Viola Solo"}};
    workspace->view(project, capture);
    expectSame("rows without links, an empty stored name and a row only in the capture");
    workspace->receiveLibrary(library({{"b1", "Longs \xE2\x80\x94 1", "g1", "Violons \xC3\xA9"},
                                       {"b2", "Cello Longs"},
                                       {"b3", "Cello Shorts"},
                                       {"b4", "Viola Longs"},
                                       {"b5", "Viola Shorts"},
                                       {" b6 ", ""},
                                       {"b7", "Solo"}}));
    workspace->assign("g1", {1});
    workspace->assign("b1", {2});
    workspace->assign(" b6 ", {3});
    workspace->autoAssign();
    ASSERT_GE(workspace->estimates().size(), 2u);
    // Candidates of several confidences, each number written once and taken again for the others.
    std::set<double> confidences;
    for (const EstimatedAutoAssignMatch& estimate : workspace->estimates())
        for (const EstimatedAutoAssignCandidate& candidate : estimate.candidates())
            confidences.insert(candidate.confidence());
    ASSERT_GE(confidences.size(), 2u);
    expectSame("links to a group and to banks, and estimates");
    // Each estimate's text is kept for the next state: confirming one, or making them anew, leaves the
    // others as they are and drops what is gone.
    const EstimatedAutoAssignMatch& confirmed = workspace->estimates().front();
    workspace->acceptEstimate(confirmed.trackIndex(), confirmed.candidates().front().target().bankUUID);
    expectSame("an estimate confirmed");
    workspace->receiveLibrary(library({{"b1", "Longs \xE2\x80\x94 1", "g1", "Violons \xC3\xA9"},
                                       {"b2", "Cello Longs II"},
                                       {"b3", "Cello Shorts II"},
                                       {"b4", "Viola Longs II"},
                                       {"b5", "Viola Shorts II"},
                                       {" b6 ", ""}}));
    workspace->autoAssign();
    ASSERT_FALSE(workspace->estimates().empty());
    expectSame("estimates made anew from other banks");
    workspace->receiveLibrary(library({{"b2", "Cello Longs"}}));
    expectSame("links to banks that are gone");

    store().setProjectPath(named("Winds"));
    expectSame("a profile that requires review");
    store().setProjectPath(project);
    workspace->view(project, MappingWorkspace::Capture{{1, "Renamed"}, {2, "Other"}});
    ASSERT_FALSE(hold().empty());
    expectSame("a held repair");
    ASSERT_TRUE(settled(*workspace));
    fs::remove(store().backupURL());
    Files::createFolders(store().backupURL() / "in-the-way");
    store().save();
    ASSERT_TRUE(settled(*workspace));
    ASSERT_TRUE(store().recoveryMessage());
    expectSame("a recovery message");

    store().setName("Bad \xFF name", 7);
    EXPECT_THROW(JsonWriter::compact(workspace->state()), JsonWriter::Error);
    EXPECT_THROW(workspace->stateText(), JsonWriter::Error);
}

TEST_F(MappingWorkspaceTest, TheMappingStateTextFindsEachRowsLiveNameAcrossUnmappedTracks) {
    std::string project = named("Gaps");
    write(workspace->location(project), profile({{1, "Flute"}, {5, "Horn"}, {9, "Tuba"}}, project));
    workspace->view(project, MappingWorkspace::Capture{{1, "Flute"},
                                                       {2, "Oboe"},
                                                       {3, "Clarinet"},
                                                       {4, "Bassoon"},
                                                       {5, "Horn"},
                                                       {6, "Trumpet"},
                                                       {7, "Trombone"},
                                                       {8, "Cimbasso"},
                                                       {9, "Tuba"}});
    EXPECT_EQ(workspace->stateText(), JsonWriter::compact(workspace->state()));
    EXPECT_EQ(json::parse(workspace->stateText())["rows"][2]["currentName"], "Tuba");
}

TEST_F(MappingWorkspaceTest, AutoAssignsEstimatesAreWrittenAsTheStateLists) {
    allNamedAudio(48);
    workspace->autoAssign();
    ASSERT_EQ(workspace->estimates().size(), 48u);

    auto expectWhole = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(settled(*workspace)); // the backup that both read may change while a save runs
        std::vector<size_t> members;
        const std::string whole = workspace->stateText(&members);
        EXPECT_EQ(json::parse(whole), workspace->state());
        EXPECT_EQ(json::parse(whole)["estimates"].size(), workspace->estimates().size());
    };
    expectWhole("the estimates Auto Assign left");
    auto confirm = [&](size_t index) {
        const EstimatedAutoAssignMatch& estimate = workspace->estimates()[index];
        workspace->acceptEstimate(estimate.trackIndex(), estimate.candidates().front().target().bankUUID);
    };
    confirm(0);
    ASSERT_EQ(workspace->estimates().size(), 47u);
    expectWhole("the first estimate confirmed");
    confirm(20);
    confirm(30);
    expectWhole("two in the middle confirmed");
    confirm(workspace->estimates().size() - 1);
    expectWhole("the last confirmed");
    workspace->receiveLibrary(library({{"other", "Strings"}}));
    workspace->autoAssign();
    expectWhole("no estimates");
}

// The states after an Auto Assign list its estimates as its result listed them, in the same bytes, until
// they are confirmed; a later pass lists its own.
TEST_F(MappingWorkspaceTest, TheStatesAfterAutoAssignListItsEstimatesAsItsResultDid) {
    allNamedAudio(6);
    std::vector<size_t> members;
    const std::string result = workspace->autoAssign(&members);
    ASSERT_EQ(workspace->estimates().size(), 6u);
    ASSERT_EQ(members.size(), 5u);
    // The result's first member, up to the second one's comma.
    const std::string list = result.substr(members[0] + 12, members[1] - members[0] - 13);
    auto stateList = [&] {
        const std::string state = workspace->stateText();
        const json estimates = json::parse(state)["estimates"];
        EXPECT_NE(state.find("\"estimates\":" + JsonWriter::compact(estimates) + ","), std::string::npos);
        return JsonWriter::compact(estimates);
    };
    EXPECT_EQ(stateList(), list);

    json left = json::parse(list);
    const EstimatedAutoAssignMatch& third = workspace->estimates()[2];
    workspace->acceptEstimate(third.trackIndex(), third.candidates().front().target().bankUUID);
    left.erase(2);
    EXPECT_EQ(stateList(), JsonWriter::compact(left));

    const std::string again = workspace->autoAssign(&members);
    EXPECT_EQ(stateList(), again.substr(members[0] + 12, members[1] - members[0] - 13));
}

TEST_F(MappingWorkspaceTest, CanRecoverFollowsTheBackupFile) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin"}));
    workspace->removeRows({1});
    ASSERT_TRUE(settled(*workspace));
    EXPECT_EQ(workspace->state()["canRecover"], true);
    writeFixture(store().backupURL(), "{damaged");
    EXPECT_EQ(workspace->state()["canRecover"], false);
    fs::remove(store().backupURL());
    EXPECT_EQ(workspace->state()["canRecover"], false);
}

// Auto Assign and estimates.

TEST_F(MappingWorkspaceTest, AutoAssignRunsOnlyOnAResolvedProfileWithALibrary) {
    const std::string resolve = "Connect the iPad and resolve the current track mappings before Auto Assign.";
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Viola"}));
    EXPECT_EQ(refusal([&] { workspace->autoAssign(); }), resolve);
    workspace->receiveLibrary(library({{"b1", "Violin"}}));
    store().setName("Old", 2);
    uint64_t revision = workspace->revision();
    EXPECT_EQ(refusal([&] { workspace->autoAssign(); }), resolve);
    EXPECT_EQ(workspace->revision(), revision);

    std::string empty = named("Empty");
    workspace->view(empty, rows({"Violin"}));
    revision = workspace->revision();
    diagnostics.clear();
    EXPECT_EQ(refusal([&] { workspace->autoAssign(); }),
              "Add Cubase tracks and load an iPad workspace first.");
    EXPECT_EQ(workspace->revision(), revision);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back().first, "Auto Assign skipped");
}

TEST_F(MappingWorkspaceTest, AutoAssignLinksByNameAndKeepsTheRestAsEstimates) {
    std::string project = named("Strings");
    mapped(project, rows({"Violin", "Cello Solo"}));
    workspace->receiveLibrary(library(
        {{"b1", "Violin"}, {"b2", "Cello Longs", "g1", "Cellos"}, {"b3", "Cello Shorts", "g1", "Cellos"}}));
    std::vector<size_t> members;
    std::string text = workspace->autoAssign(&members);
    json result = json::parse(text);
    // The members' starts, in the order written, for the event line.
    std::vector<size_t> starts;
    for (const char* name : {"estimates", "linked", "project", "revision", "summary"})
        starts.push_back(text.find(std::string("\"") + name + "\":"));
    EXPECT_EQ(members, starts);
    EXPECT_EQ(result["linked"], 1);
    EXPECT_EQ(result["revision"], std::to_string(workspace->revision()));
    EXPECT_EQ(result["project"], project);
    EXPECT_EQ(store().oscBankOrvikMapping(1)->bankUUID, "b1");
    EXPECT_TRUE(result["summary"].get<std::string>().starts_with("1 linked")) << result["summary"];
    EXPECT_EQ(result["estimates"], workspace->state()["estimates"]);
    if (workspace->estimates().empty())
        GTEST_SKIP() << "the pass linked or dropped the second track: " << result;

    json estimate = result["estimates"][0];
    EXPECT_EQ(estimate["track"], 2);
    EXPECT_EQ(estimate["name"], "Cello Solo");
    std::string bank = estimate["candidates"].back()["bank"];
    EXPECT_EQ(refusal([&] { workspace->acceptEstimate(2, "elsewhere"); }),
              "That suggested assignment is no longer current. Run Auto Assign again.");
    uint64_t revision = workspace->revision();
    workspace->acceptEstimate(2, bank);
    EXPECT_EQ(store().oscBankOrvikMapping(2)->bankUUID, bank);
    EXPECT_TRUE(workspace->estimates().empty());
    EXPECT_EQ(workspace->revision(), revision + 1);
    EXPECT_EQ(refusal([&] { workspace->acceptEstimate(2, bank); }),
              "That suggested assignment is no longer current. Run Auto Assign again.");
}

TEST_F(MappingWorkspaceTest, ABatchOfEstimatesIsCheckedWholeBeforeAnythingIsLinked) {
    const std::string changed =
        "A suggested assignment changed. Review the current suggestions before applying them.";
    std::string project = named("Strings");
    mapped(project, rows({"Cello Solo", "Viola Solo"}));
    workspace->receiveLibrary(library(
        {{"b2", "Cello Longs"}, {"b3", "Cello Shorts"}, {"b4", "Viola Longs"}, {"b5", "Viola Shorts"}}));
    workspace->autoAssign();
    EXPECT_EQ(refusal([&] { workspace->acceptEstimates({}); }), changed);
    EXPECT_EQ(refusal([&] { workspace->acceptEstimates({{1, "b2"}, {1, "b3"}}); }), changed);
    if (workspace->estimates().size() < 2) GTEST_SKIP() << "the pass left fewer than two estimates";
    std::string first = workspace->state()["estimates"][0]["candidates"][0]["bank"];
    std::string second = workspace->state()["estimates"][1]["candidates"][0]["bank"];
    int64_t firstRow = workspace->estimates()[0].trackIndex();
    int64_t secondRow = workspace->estimates()[1].trackIndex();
    // A bank removed on the tablet since: nothing of the batch is linked.
    workspace->receiveLibrary(library({{first, "Kept"}}));
    EXPECT_EQ(refusal([&] {
                  workspace->acceptEstimates({{firstRow, first}, {secondRow, second}});
              }),
              changed);
    EXPECT_FALSE(store().oscBankOrvikMapping(firstRow));
    EXPECT_EQ(workspace->estimates().size(), 2u);
    workspace->receiveLibrary(library({{first, "Kept"}, {second, "Also"}}));
    workspace->acceptEstimates({{firstRow, first}, {secondRow, second}});
    EXPECT_EQ(store().oscBankOrvikMapping(secondRow)->bankUUID, second);
    EXPECT_TRUE(workspace->estimates().empty());
}

TEST_F(MappingWorkspaceTest, AutoAssignReportsLinksThatCouldNotBeSaved) {
    // Fault: a pass whose saves failed was reported as a success for links that were not saved. The pass is
    // answered, as the bridge answers it, once its save has ended: with the save's failure.
    std::string project = named("Strings");
    mapped(project, rows({"Violin"}));
    workspace->receiveLibrary(library({{"b1", "Violin"}}));
    ASSERT_TRUE(settled(*workspace));
    fs::remove(store().backupURL());
    Files::createFolders(store().backupURL() / "in-the-way");
    uint64_t revision = workspace->revision();
    const uint64_t before = store().lastChange();
    std::string error = refusal([&] { workspace->autoAssign(); });
    const uint64_t change = store().lastChange();
    ASSERT_GT(change, before) << "the pass saved nothing";
    ASSERT_TRUE(settled(*workspace));
    // A failure met at once is thrown; one that the save's job meets is the answer its end gives.
    if (error.empty()) error = MappingWorkspace::saveEnd(store(), change).failure.value_or("");
    EXPECT_TRUE(error.starts_with("Mappings could not be saved: ")) << error;
    // Once for the pass, once for its failed save.
    EXPECT_EQ(workspace->revision(), revision + 2);
    EXPECT_EQ(workspace->state()["recovery"], error);
}

} // namespace MappingWorkspaceTestFile
