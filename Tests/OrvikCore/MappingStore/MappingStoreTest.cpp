#include "MappingStore.hpp"
#include "Files.hpp"
#include "Eventually.hpp"
#include "FixtureFiles.hpp"
#include "FullProfile.hpp"
#include "PlatformLog.hpp"
#include "SaveSettling.hpp"
#include "TestFiles.hpp"
#include "Json/JsonWriter.hpp"
#include "Unicode/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace MappingStoreTestFile {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* const newProfileBytes =
    R"({"daw":"cubase","oscBankOrvikMappingsByTrackIndex":{},"oscInsertedTrackSerial":0,)"
    R"("oscTrackIdentityByIndex":{},"trackIndexToChannel":{},"trackIndexToEventType":{},"trackIndexToName":{},)"
    R"("trackIndexToNote":{},"trackIndexToPC":{},"version":2})";

const char* const unreadableAtSave =
    "The mappings file changed to unreadable data. Saving is paused; the original is preserved.";

std::string fixture(const std::string& relative) {
    return readWholeFile(std::string(ORVIK_TEST_DATA_DIR) + "/Profiles/" + relative);
}

std::vector<fs::path> fixtures(const char* folder) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(std::string(ORVIK_TEST_DATA_DIR) + "/Profiles/" + folder))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string openingMessage(const fs::path& file) {
    return "The mappings file could not be read. Automatic saving is paused to protect it. Recover the "
           "backup, "
           "or restore a valid file at " +
           Files::utf8FromPath(file) + " and restart Orvik.";
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

MappingStore::Table<std::string> names(std::initializer_list<std::pair<int64_t, std::string>> rows) {
    return MappingStore::Table<std::string>(rows);
}

} // namespace

class MappingStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = Files::pathFromUtf8(ORVIK_TEST_WORK_DIR) / "MappingStore" / info->name();
        fs::remove_all(folder);
        Files::createFolders(folder);
        centre.addObserver(
            [this](const NotificationCenter::Notification& posted) { posts.push_back(posted); });
    }

    MappingStore::Services services() {
        return {.clock = [this] { return clock; },
                .log = [this](std::string_view line) { logLines.emplace_back(line); },
                .notifications = &centre,
                .files = watchedFiles([this](const fs::path& path, std::string_view) {
                    if (failingWrite == path)
                        throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": No space left on device");
                })};
    }

    // The store's own file access, but every whole file it writes, synced or not, is first shown to `watch`
    // (with the path it is written to), which may throw to fail that write. The backup is written out, not
    // linked, so that it is shown too.
    static MappingStore::FileAccess watchedFiles(std::function<void(const fs::path&, std::string_view)> watch) {
        MappingStore::FileAccess files;
        files.writeTemporary = [watch, write = files.writeTemporary](const fs::path& path, std::string_view bytes) {
            watch(path, bytes);
            return write(path, bytes);
        };
        files.writeBackup = [watch, write = files.writeBackup](const fs::path& path, std::string_view bytes) {
            watch(path, bytes);
            write(path, bytes);
        };
        files.linkBackup = {};
        return files;
    }

    std::unique_ptr<MappingStore> open(std::string_view fileName = MappingStore::defaultFileName) {
        return std::make_unique<MappingStore>(folder, fileName, services());
    }

    fs::path at(std::string_view name) const { return folder / Files::pathFromUtf8(name); }
    std::string contents(std::string_view name) const { return Files::read(at(name)); }
    void put(std::string_view name, std::string_view bytes) const { writeFixture(at(name), bytes); }
    MappingProfileSnapshot fileProfile(std::string_view name) const {
        return MappingProfileSnapshot::decode(contents(name));
    }

    // The preserved copies of an unreadable file: its name, ".unreadable-" and an upper-case UUID.
    std::vector<fs::path> preservedCopies(std::string_view name) const {
        std::vector<fs::path> found;
        std::string prefix = std::string(name) + ".unreadable-";
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string file = Files::utf8FromPath(entry.path().filename());
            if (!startsWith(file, prefix)) continue;
            std::string uuid = file.substr(prefix.size());
            EXPECT_TRUE(Uuid::parse(uuid) && Uuid::parse(uuid)->upperText() == uuid) << file;
            found.push_back(entry.path());
        }
        return found;
    }

    // The copies kept beside the profile under `prefix` (its name and an infix) and 12 upper-case
    // hexadecimal digits, by name.
    std::vector<fs::path> keptCopies(const std::string& prefix) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string file = Files::utf8FromPath(entry.path().filename());
            if (!startsWith(file, prefix)) continue;
            std::string digits = file.substr(prefix.size());
            EXPECT_TRUE(digits.size() == 12 && std::all_of(digits.begin(), digits.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                        })) << file;
            found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    std::vector<std::string> postedNames() const {
        std::vector<std::string> names;
        for (const auto& posted : posts)
            names.push_back(posted.name);
        return names;
    }

    fs::path folder;
    NotificationCenter centre;
    std::vector<NotificationCenter::Notification> posts;
    std::vector<std::string> logLines;
    double clock = 763637415.25;
    // A write to this path fails as on a full disk.
    fs::path failingWrite;
};

const std::string profileName = MappingStore::defaultFileName;
const std::string backupName = profileName + ".backup";

// Opening, saving, backup and recovery.

TEST_F(MappingStoreTest, ANewProfileIsCreatedWithAnIdenticalBackup) {
    auto store = open();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), newProfileBytes);
    EXPECT_EQ(contents(backupName), newProfileBytes);
    EXPECT_EQ(store->fileURL(), at(profileName));
    EXPECT_EQ(store->backupURL(), at(backupName));
    EXPECT_EQ(store->version(), 2);
    EXPECT_FALSE(store->recoveryMessage());
    EXPECT_FALSE(store->blockedLoadURL());
    EXPECT_TRUE(store->canRecoverBackup());
    EXPECT_TRUE(posts.empty());

    store->setProjectPath("quillweave-cubase-project://name/nocturne");
    store->save();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).projectPath, "quillweave-cubase-project://name/nocturne");
    EXPECT_EQ(contents(backupName), newProfileBytes);
}

TEST_F(MappingStoreTest, OpensTheLegacyFileOnlyUnderTheDefaultNameAndWhenTheProfileIsMissing) {
    std::string legacy = fixture("Legacy/QuillWeaveOrvik_Mappings.json");
    put(MappingStore::legacyFileName, legacy);
    {
        auto store = open();
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(store->pc(1), 3);
        EXPECT_EQ(store->name(2), "Clarinet");
        EXPECT_EQ(store->fileURL(), at(profileName));
        EXPECT_FALSE(store->recoveryMessage());
        EXPECT_EQ(contents(profileName), contents(backupName)) << "written under the profile name at once";
        MappingProfileSnapshot written = fileProfile(profileName);
        EXPECT_EQ(written.daw, "cubase");
        EXPECT_EQ(written.oscInsertedTrackSerial, 0) << "the three tablet members are written";
        EXPECT_TRUE(written.oscTrackIdentityByIndex && written.oscBankOrvikMappingsByTrackIndex);
        EXPECT_EQ(contents(MappingStore::legacyFileName), legacy) << "the legacy file is left unchanged";
    }
    {
        // Both present: the profile file wins.
        put(profileName, newProfileBytes);
        auto store = open();
        EXPECT_TRUE(store->allMappedIndices().empty());
    }
    {
        auto store = open("Nocturne.json");
        ASSERT_TRUE(settled(*store));
        EXPECT_TRUE(store->allMappedIndices().empty()) << "another name never looks at the legacy file";
        EXPECT_EQ(contents("Nocturne.json"), newProfileBytes);
    }
    {
        // An unreadable legacy file is the chosen file: it blocks saving and is named in the message.
        fs::remove(at(profileName));
        fs::remove(at(backupName));
        put(MappingStore::legacyFileName, "not a profile");
        auto store = open();
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(store->blockedLoadURL(), at(MappingStore::legacyFileName));
        EXPECT_EQ(store->recoveryMessage(), openingMessage(at(MappingStore::legacyFileName)));
        EXPECT_FALSE(Files::exists(at(profileName)));
    }
}

TEST_F(MappingStoreTest, LoadsEveryValidFixtureAndSavesItBackInTheStoreForm) {
    for (const fs::path& path : fixtures("Valid")) {
        SCOPED_TRACE(path.string());
        std::string original = readWholeFile(path.string());
        put(profileName, original);
        fs::remove(at(backupName));
        MappingProfileSnapshot expected = MappingProfileSnapshot::decode(original);
        auto store = open();
        EXPECT_FALSE(store->recoveryMessage());
        EXPECT_EQ(store->version(), expected.version);
        store->save();
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(contents(backupName), original) << "the readable previous contents are the backup";
        MappingProfileSnapshot written = fileProfile(profileName);
        expected.daw = "cubase";
        if (!expected.oscTrackIdentityByIndex) expected.oscTrackIdentityByIndex.emplace();
        if (!expected.oscInsertedTrackSerial) expected.oscInsertedTrackSerial = 0;
        if (!expected.oscBankOrvikMappingsByTrackIndex) expected.oscBankOrvikMappingsByTrackIndex.emplace();
        EXPECT_EQ(written, expected);
        EXPECT_EQ(store->makeSnapshot(), expected);
        EXPECT_EQ(contents(profileName), JsonWriter::compact(written.toJson()))
            << "compact, sorted, one line";
    }
    // The worked example is already in the store's form, byte for byte.
    put(profileName, fixture("Valid/worked-example.json"));
    auto store = open();
    store->save();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), fixture("Valid/worked-example.json"));
}

TEST_F(MappingStoreTest, KeepsTheVersionDropsUnknownMembersAndWritesCubase) {
    put(profileName, fixture("Valid/logic-version-1.json"));
    auto store = open();
    EXPECT_EQ(store->version(), 1);
    EXPECT_FALSE(store->projectPath());
    EXPECT_EQ(store->oscBankOrvikMappingsByTrackIndex().at(1).id.upperText(),
              "5A0B7C1E-93D2-4F68-A1B4-2C7E9D3F6A58");
    store->setChannel(4, 1);
    ASSERT_TRUE(settled(*store));
    json written = json::parse(contents(profileName));
    EXPECT_EQ(written.at("daw"), "cubase");
    EXPECT_EQ(written.at("version"), 1);
    EXPECT_FALSE(written.contains("comment"));
    EXPECT_FALSE(written.contains("projectPath")) << "omitted while the store has none";
    EXPECT_EQ(written.at("oscBankOrvikMappingsByTrackIndex").at("1").at("id"),
              "5A0B7C1E-93D2-4F68-A1B4-2C7E9D3F6A58");
    EXPECT_FALSE(written.at("oscBankOrvikMappingsByTrackIndex").at("1").contains("groupName"));
}

TEST_F(MappingStoreTest, AnUnreadableFileBlocksSavingAndStaysByteForByte) {
    std::vector<fs::path> bad = fixtures("Unreadable");
    for (const fs::path& path : fixtures("WrongTypes"))
        bad.push_back(path);
    for (const fs::path& path : bad) {
        SCOPED_TRACE(path.string());
        std::string original = readWholeFile(path.string());
        put(profileName, original);
        fs::remove(at(backupName));
        auto store = open();
        EXPECT_EQ(store->blockedLoadURL(), at(profileName));
        EXPECT_EQ(store->recoveryMessage(), openingMessage(at(profileName)));
        EXPECT_EQ(store->version(), 2);
        EXPECT_TRUE(store->allMappedIndices().empty());
        EXPECT_FALSE(store->canRecoverBackup());
        store->setName("Flute", 1);
        store->setPC(5, 1);
        store->removeAll();
        store->save();
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(store->name(1), std::nullopt) << "removeAll ran in memory";
        EXPECT_EQ(contents(profileName), original);
        EXPECT_FALSE(Files::exists(at(backupName)));
        EXPECT_EQ(store->recoveryMessage(), openingMessage(at(profileName)));
        EXPECT_TRUE(logLines.empty());
    }
    // Neither is an existing backup touched.
    put(backupName, fixture("Valid/worked-example.json"));
    auto store = open();
    EXPECT_TRUE(store->canRecoverBackup());
    store->setName("Flute", 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(backupName), fixture("Valid/worked-example.json"));
}

// The answer for a backup the store wrote is remembered; a backup changed, damaged or removed under the store
// is looked at again.
TEST_F(MappingStoreTest, TheRecoverableBackupAnswerFollowsTheBackupFile) {
    auto store = open();
    store->setName("Flute", 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_TRUE(store->canRecoverBackup());
    put(backupName, "{damaged");
    EXPECT_FALSE(store->canRecoverBackup());
    EXPECT_FALSE(store->canRecoverBackup());
    put(backupName, fixture("Valid/worked-example.json"));
    EXPECT_TRUE(store->canRecoverBackup());
    fs::remove(at(backupName));
    EXPECT_FALSE(store->canRecoverBackup());
    put(backupName, "{damaged");
    store->setName("Oboe", 2);
    ASSERT_TRUE(settled(*store));
    EXPECT_TRUE(store->canRecoverBackup()) << "the save replaced the damaged backup with the readable profile";
    EXPECT_TRUE(MappingStore::StoreFile::decode(contents(backupName)).trackIndexToName.contains(1));
}

TEST_F(MappingStoreTest, RecoveringTheBackupPreservesTheUnreadableFileAndKeepsTheStoreVersion) {
    std::string backup = fixture("Valid/logic-version-1.json");
    put(profileName, "{broken");
    put(backupName, backup);
    auto store = open();
    store->diagnostic = [](const std::string&, const std::string&) { ADD_FAILURE() << "no diagnostic"; };
    ASSERT_TRUE(store->blockedLoadURL());
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->blockedLoadURL());
    EXPECT_FALSE(store->recoveryMessage());
    std::vector<fs::path> preserved = preservedCopies(profileName);
    ASSERT_EQ(preserved.size(), 1u);
    EXPECT_EQ(Files::read(preserved[0]), "{broken");
    EXPECT_EQ(contents(backupName), backup) << "the file held the backup's bytes when the save ran";
    MappingProfileSnapshot written = fileProfile(profileName);
    EXPECT_EQ(written.version, 2) << "the backup's version 1 is written back as the store's";
    EXPECT_EQ(written.trackIndexToName, MappingProfileSnapshot::decode(backup).trackIndexToName);
    EXPECT_EQ(store->pc(1), 5);
    EXPECT_EQ(store->version(), 2);
    store->setPC(9, 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).trackIndexToPC.at(1), 9) << "saving works again";
}

TEST_F(MappingStoreTest, AFailedRecoveryChangesNothingButTheMessage) {
    put(profileName, "{broken");
    auto store = open();
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(store->recoveryMessage());
    std::string message = *store->recoveryMessage();
    EXPECT_TRUE(startsWith(message, "Recovery failed: Could not open " + Files::utf8FromPath(at(backupName))))
        << message;
    EXPECT_TRUE(endsWith(message, ". The original file is preserved.")) << message;
    EXPECT_EQ(message.find(".."), std::string::npos) << message;
    EXPECT_EQ(store->blockedLoadURL(), at(profileName)) << "a blocked store stays blocked";
    EXPECT_EQ(contents(profileName), "{broken");
    EXPECT_TRUE(preservedCopies(profileName).empty());

    put(backupName, fixture("Unreadable/missing-version.json"));
    EXPECT_FALSE(store->canRecoverBackup());
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(store->recoveryMessage(), "Recovery failed: The backup " + Files::utf8FromPath(at(backupName)) +
                                            " is not a valid mappings file: Member version is missing. The "
                                            "original file is preserved.");
    EXPECT_EQ(contents(profileName), "{broken");
    EXPECT_TRUE(store->blockedLoadURL());
}

TEST_F(MappingStoreTest, AFailedWriteOfTheRecoveredFileKeepsTheTables) {
    auto store = open();
    store->setName("Flute", 1);
    ASSERT_TRUE(settled(*store));
    // A folder where the profile file must go: the write of the backup's bytes cannot replace it.
    fs::remove(at(profileName));
    Files::createFolders(at(profileName));
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(store->recoveryMessage());
    EXPECT_TRUE(startsWith(*store->recoveryMessage(), "Recovery failed: Could not write "))
        << *store->recoveryMessage();
    EXPECT_EQ(store->name(1), "Flute");
    EXPECT_FALSE(store->blockedLoadURL());
    EXPECT_TRUE(fs::is_directory(at(profileName)));
}

// A recovery asked while a save runs stands when that save then fails, or finds the file unreadable: the
// save's changes count as failed, and the recovery's own save writes the backup's profile (the unreadable
// file kept aside). (Fault found: the running save's failure set its message over the recovery and counted
// the recovery's change as failed; an unreadable file blocked saving, so the recovered rows reached no
// file.)
TEST_F(MappingStoreTest, ARecoveryAskedWhileASaveRunsStandsWhenThatSaveFails) {
    struct Case {
        const char* name;
        bool unreadable; // else the save's write fails
    };
    for (const Case& row : {Case{"a failed write", false}, Case{"an unreadable file", true}}) {
        SCOPED_TRACE(row.name);
        fs::remove_all(folder);
        Files::createFolders(folder);
        std::mutex gate;
        std::atomic<bool> failNext = false;
        MappingStore::Services gated = services();
        gated.files = watchedFiles([&](const fs::path& path, std::string_view) {
            std::lock_guard wait(gate);
            if (path.filename() == profileName && failNext.exchange(false))
                throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": No space left on device");
        });
        MappingStore store(folder, profileName, gated);
        store.setName("Violins", 1);
        ASSERT_TRUE(settled(store));
        store.setName("Violas", 1); // the backup holds Violins
        ASSERT_TRUE(settled(store));
        std::unique_lock held(gate);
        if (row.unreadable)
            put(profileName, "{broken"); // read by the next save first
        else
            failNext = true;
        store.setName("Cellos", 1); // its save waits for the gate, or ends finding the file unreadable
        store.recoverBackup();
        const uint64_t recovery = store.lastChange();
        EXPECT_EQ(store.name(1), "Violins");
        held.unlock();
        ASSERT_TRUE(settled(store));
        EXPECT_FALSE(store.recoveryMessage()) << *store.recoveryMessage();
        EXPECT_FALSE(store.blockedLoadURL());
        EXPECT_EQ(store.saveOutcome(recovery), MappingStore::SaveOutcome::saved);
        EXPECT_EQ(store.saveOutcome(recovery - 1), MappingStore::SaveOutcome::failed);
        // The failed change is answered with its own failure, which no recovery message names.
        EXPECT_EQ(store.saveFailure(recovery - 1),
                  row.unreadable ? "Mappings could not be saved: " + std::string(unreadableAtSave)
                                 : "Mappings could not be saved: Could not write " +
                                       Files::utf8FromPath(at(profileName)) + ": No space left on device");
        EXPECT_EQ(fileProfile(profileName).trackIndexToName.at(1), "Violins");
        if (row.unreadable) {
            ASSERT_EQ(preservedCopies(profileName).size(), 1u);
            EXPECT_EQ(Files::read(preservedCopies(profileName).front()), "{broken");
        }
    }
}

// A store's owner that stops gives up what has not been saved: for good. The changes count as failed with
// the owner's reason, and no job starts again, so that nothing is written after the owner said it stopped
// and nothing waits for what it gave up. (Fault fixed: a later poll took the given-up changes as saved,
// and a later change started a save past the stop's deadline.)
TEST_F(MappingStoreTest, AbandonedSavesAreGivenUpForGood) {
    std::mutex gate;
    std::atomic<int> writes = 0;
    std::atomic<int> backups = 0;
    MappingStore::Services gated = services();
    gated.files = watchedFiles([&](const fs::path& path, std::string_view) {
        std::lock_guard wait(gate);
        if (path.filename() == profileName) ++writes;
        if (path.filename() == backupName) ++backups;
    });
    MappingStore store(folder, profileName, gated);
    ASSERT_TRUE(settled(store));
    writes = 0;
    backups = 0;
    std::unique_lock held(gate);
    store.setName("Flute", 1); // its job waits for the gate
    const uint64_t running = store.lastChange();
    store.setName("Oboe", 2); // waits for the next job
    store.abandonSaves("The host stopped.");
    EXPECT_FALSE(store.saving());
    EXPECT_TRUE(store.finishSaving(0, steadySeconds)) << "nothing is left to wait for";
    for (uint64_t change : {running, running + 1}) {
        EXPECT_EQ(store.saveOutcome(change), MappingStore::SaveOutcome::failed);
        EXPECT_EQ(store.saveFailure(change), "The host stopped.");
    }
    store.setName("Horn", 3);
    EXPECT_EQ(store.saveFailure(store.lastChange()), "The host stopped.");
    held.unlock();
    // The job that ran is left to end on its own: it writes Flute, and nothing after it is written. Its end is
    // awaited by its last write before the rename, not by reading the file, which on Windows could make the
    // rename fail.
    ASSERT_TRUE(eventually([&] { return backups.load() == 1; }));
    EXPECT_TRUE(store.pollSave());
    EXPECT_FALSE(store.saving());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(writes, 1) << "only the job that ran when it was given up writes";
    EXPECT_EQ(fileProfile(profileName).trackIndexToName, (MappingStore::Table<std::string>{{1, "Flute"}}));
}

// An export is a change of its own, written by an export job, whose outcome is its own write's: written while
// saving is blocked too, and never counted as a save of the profile that runs (which an owner tells the user
// of when it is slow).
TEST_F(MappingStoreTest, AnExportIsAChangeOfItsOwn) {
    std::mutex gate;
    MappingStore::Services gated = services();
    gated.files = watchedFiles([&](const fs::path& path, std::string_view) {
        std::lock_guard wait(gate);
        if (path.filename() == "refused.json")
            throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": Permission denied");
    });
    put(profileName, "{broken");
    MappingStore store(folder, profileName, gated);
    ASSERT_TRUE(store.blockedLoadURL());
    std::unique_lock held(gate);
    const uint64_t written = store.exportProfile(at("export.json"), "exported");
    const uint64_t refused = store.exportProfile(at("refused.json"), "refused");
    EXPECT_TRUE(store.exporting());
    EXPECT_FALSE(store.saving()) << "an export is no save of the profile";
    EXPECT_FALSE(store.runningJob());
    EXPECT_EQ(store.saveOutcome(written), MappingStore::SaveOutcome::pending);
    store.setName("Flute", 1); // saving is blocked: never saved, whatever the exports do
    EXPECT_EQ(store.saveOutcome(store.lastChange()), MappingStore::SaveOutcome::failed);
    EXPECT_EQ(store.saveOutcome(written), MappingStore::SaveOutcome::pending);
    held.unlock();
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(contents("export.json"), "exported");
    EXPECT_EQ(store.saveOutcome(written), MappingStore::SaveOutcome::saved);
    EXPECT_EQ(store.saveFailure(refused),
              "Could not write " + Files::utf8FromPath(at("refused.json")) + ": Permission denied");
    EXPECT_EQ(contents(profileName), "{broken");
    EXPECT_EQ(store.recoveryMessage(), openingMessage(at(profileName)));
}

// An export to a place whose writes hang holds no save of the profile back, whether the change comes after
// the export or waits beside one for the next jobs. (Fault found: exports were changes of the profile's own
// queue, so a Cubase edit made after an export to a hung share was never saved, and its state never shown.)
TEST_F(MappingStoreTest, AnExportWhoseWriteHangsHoldsNoSaveBack) {
    std::mutex exportGate;
    std::mutex profileGate;
    MappingStore::Services gated = services();
    gated.files = watchedFiles([&](const fs::path& path, std::string_view) {
        std::lock_guard wait(path.filename() == "export.json" ? exportGate : profileGate);
    });
    MappingStore store(folder, profileName, gated);
    ASSERT_TRUE(settled(store));
    auto savedSoon = [&store](uint64_t change) {
        return eventually([&] {
                   store.pollSave();
                   return store.saveOutcome(change) != MappingStore::SaveOutcome::pending;
               }) &&
               store.saveOutcome(change) == MappingStore::SaveOutcome::saved;
    };
    std::unique_lock heldExport(exportGate);
    const uint64_t first = store.exportProfile(at("export.json"), "first");
    store.setName("Flute", 1);
    ASSERT_TRUE(savedSoon(store.lastChange())) << "a change after an export";
    EXPECT_EQ(fileProfile(profileName).trackIndexToName, names({{1, "Flute"}}));
    {
        // A save runs; an export and a change wait behind it together.
        std::unique_lock heldProfile(profileGate);
        store.setName("Oboe", 2);
        store.exportProfile(at("export.json"), "second");
        store.setName("Horn", 3);
    }
    ASSERT_TRUE(savedSoon(store.lastChange())) << "a change beside an export";
    EXPECT_EQ(fileProfile(profileName).trackIndexToName, names({{1, "Flute"}, {2, "Oboe"}, {3, "Horn"}}));
    EXPECT_FALSE(store.saving());
    EXPECT_TRUE(store.exporting());
    EXPECT_EQ(store.saveOutcome(first), MappingStore::SaveOutcome::pending);
    heldExport.unlock();
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(store.saveOutcome(first), MappingStore::SaveOutcome::saved);
    EXPECT_EQ(contents("export.json"), "second") << "two exports to one file end with the later";
}

// Waiting for the store's writes, a save that a failed one left waiting is started at once, not after a wait
// for a hung export. (Fault found: the wait went to the export's job whenever no save ran, so that a save
// waiting to start could miss a stop's deadline behind an export.)
TEST_F(MappingStoreTest, AWaitForTheWritesStartsAWaitingSaveBeforeWaitingForAnExport) {
    std::mutex exportGate;
    std::mutex profileGate;
    std::atomic<bool> failProfile = false;
    MappingStore::Services gated = services();
    gated.files = watchedFiles([&](const fs::path& path, std::string_view) {
        std::lock_guard wait(path.filename() == "export.json" ? exportGate : profileGate);
        if (path.filename() == profileName && failProfile.exchange(false))
            throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": Input/output error");
    });
    MappingStore store(folder, profileName, gated);
    ASSERT_TRUE(settled(store));
    std::unique_lock heldExport(exportGate);
    store.exportProfile(at("export.json"), "exported");
    {
        std::unique_lock heldProfile(profileGate);
        failProfile = true;
        store.setName("Flute", 1); // its save fails
        store.setName("Oboe", 2);  // and this one waits behind it
    }
    ASSERT_TRUE(eventually([&] { return !failProfile; }));
    EXPECT_FALSE(store.finishSaving(secondsFromNow(0.5), steadySeconds)) << "the export is hung";
    EXPECT_EQ(fileProfile(profileName).trackIndexToName, names({{1, "Flute"}, {2, "Oboe"}}));
    heldExport.unlock();
    EXPECT_TRUE(settled(store));
}

// A stop's give-up takes the exports too: one waiting behind a hung one is never written after it, and both
// fail with the stop's reason.
TEST_F(MappingStoreTest, ExportsGivenUpAtAStopAreNeverWritten) {
    std::mutex gate;
    MappingStore::Services gated = services();
    gated.files = watchedFiles([&](const fs::path& path, std::string_view) {
        if (path.filename() == "first.json") std::lock_guard wait(gate);
    });
    MappingStore store(folder, profileName, gated);
    ASSERT_TRUE(settled(store));
    std::unique_lock held(gate);
    const uint64_t first = store.exportProfile(at("first.json"), "first");
    const uint64_t second = store.exportProfile(at("second.json"), "second");
    store.abandonSaves("The host stopped.");
    held.unlock();
    EXPECT_TRUE(store.finishSaving(secondsFromNow(1), steadySeconds)) << "nothing is left to wait for";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Files::exists(at("second.json")));
    EXPECT_EQ(store.saveFailure(first), "The host stopped.");
    EXPECT_EQ(store.saveFailure(second), "The host stopped.");
}

// A recovery whose save failed is undone whole: the next save is an ordinary one, which leaves a backup
// that the user put back by hand as it is. (Fault found: the next save still wrote the failed recovery's
// bytes over the backup.)
TEST_F(MappingStoreTest, AFailedRecoveryLeavesTheNextSaveAnOrdinaryOne) {
    auto store = open();
    store->setName("Violins", 1);
    ASSERT_TRUE(settled(*store));
    store->setName("Violas", 1); // the backup holds Violins
    ASSERT_TRUE(settled(*store));
    failingWrite = at(profileName);
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(store->recoveryMessage().value_or("").starts_with("Recovery failed: "));
    EXPECT_EQ(store->name(1), "Violas");
    failingWrite.clear();
    const std::string replaced = Files::read(at(profileName));
    put(backupName, replaced); // the user's own backup
    store->save();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(backupName), replaced);
}

// Fault: the unreadable file was moved aside before the backup's bytes were written, so a failed write (or a
// crash in between) left the profile's place empty while the message said the original was preserved; the
// next start opened an empty profile.
TEST_F(MappingStoreTest, ARecoveryWhoseWriteFailsLeavesTheUnreadableFileWhereItWas) {
    std::string backup = fixture("Valid/worked-example.json");
    put(profileName, "{broken");
    put(backupName, backup);
    auto store = open();
    failingWrite = at(profileName);
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(store->recoveryMessage());
    EXPECT_TRUE(startsWith(*store->recoveryMessage(), "Recovery failed: Could not write ")) << *store->recoveryMessage();
    EXPECT_TRUE(endsWith(*store->recoveryMessage(), ". The original file is preserved."));
    EXPECT_EQ(contents(profileName), "{broken") << "the original is still in its place";
    EXPECT_EQ(contents(backupName), backup);
    EXPECT_EQ(store->blockedLoadURL(), at(profileName));

    // A restart finds the same unreadable file, not an empty profile, and the backup still recovers.
    failingWrite.clear();
    store = open();
    EXPECT_EQ(store->recoveryMessage(), openingMessage(at(profileName)));
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoveryMessage());
    EXPECT_EQ(store->name(2), "Horns");
    for (const fs::path& copy : preservedCopies(profileName))
        EXPECT_EQ(Files::read(copy), "{broken");
    EXPECT_FALSE(preservedCopies(profileName).empty());
}

// Fault: a profile file that had vanished beside a backup with rows was created empty; the first edit filled
// it and the second copied it over the backup, so "recover" could no longer bring the last good profile back.
TEST_F(MappingStoreTest, AMissingProfileBesideABackupWithRowsPausesSavingUntilTheUserChooses) {
    const std::string missing = "The mappings file is missing, but its backup still holds mappings. Saving is paused "
                                "to protect them: recover the backup, or clear the mappings to start afresh.";
    std::string backup = fixture("Valid/worked-example.json");
    put(backupName, backup);
    auto store = open();
    EXPECT_EQ(store->recoveryMessage(), missing);
    EXPECT_EQ(store->blockedLoadURL(), at(profileName));
    EXPECT_TRUE(store->canRecoverBackup());
    EXPECT_FALSE(Files::exists(at(profileName))) << "nothing is written";
    store->setName("Flute", 7);
    store->setName("Oboe", 8);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(backupName), backup);
    EXPECT_FALSE(Files::exists(at(profileName)));

    // A restart finds the same choice, and recovering brings the rows back.
    store = open();
    EXPECT_EQ(store->recoveryMessage(), missing);
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoveryMessage());
    EXPECT_EQ(store->name(2), "Horns");
    EXPECT_EQ(fileProfile(profileName).trackIndexToName, fileProfile(backupName).trackIndexToName);

    // Replacing the profile is the other choice: the new profile is written and the backup stays.
    fs::remove(at(profileName));
    store = open();
    MappingProfileSnapshot empty = store->makeSnapshot();
    empty.projectPath = "quillweave-cubase-project://name/nocturne";
    store->replaceProfile(empty);
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoveryMessage());
    EXPECT_EQ(fileProfile(profileName), empty);
    EXPECT_EQ(contents(backupName), backup) << "recover still brings the rows back";
    EXPECT_TRUE(preservedCopies(profileName).empty());
    store->setName("Flute", 7);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(backupName), empty) << "then the ordinary rule";

    // A backup without rows is no reason to wait: the new profile is written at once.
    fs::remove(at(profileName));
    put(backupName, newProfileBytes);
    store = open();
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoveryMessage());
    EXPECT_EQ(contents(profileName), newProfileBytes);
}

// An empty profile file beside a backup with rows (left by an older version) keeps that backup until the
// file holds rows of its own.
TEST_F(MappingStoreTest, AnEmptyProfileKeepsItsBackupUntilTheFileHoldsRows) {
    std::string backup = fixture("Valid/worked-example.json");
    put(backupName, backup);
    put(profileName, newProfileBytes);
    auto store = open();
    EXPECT_FALSE(store->recoveryMessage());
    store->setName("Flute", 7);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(backupName), backup) << "kept while the file had no rows of its own";
    store->setName("Oboe", 8);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(backupName).trackIndexToName.at(7), "Flute");
}

// Fault: an unreadable profile without a usable backup could be neither recovered, cleared nor replaced by
// an import; only deleting the file by hand helped.
TEST_F(MappingStoreTest, ReplacingAnUnreadableProfileSetsItAsideFirst) {
    put(profileName, "{broken");
    auto store = open();
    ASSERT_EQ(store->recoveryMessage(), openingMessage(at(profileName)));
    EXPECT_FALSE(store->canRecoverBackup());
    MappingProfileSnapshot replacement = store->makeSnapshot();
    replacement.trackIndexToName = {{1, "Flute"}};
    store->replaceProfile(replacement);
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoveryMessage());
    EXPECT_FALSE(store->blockedLoadURL());
    EXPECT_EQ(fileProfile(profileName), replacement);
    EXPECT_EQ(fileProfile(backupName), replacement) << "the unreadable bytes are no backup";
    ASSERT_EQ(preservedCopies(profileName).size(), 1u);
    EXPECT_EQ(Files::read(preservedCopies(profileName).front()), "{broken");

    // When the copy cannot be made, nothing is replaced and saving stays paused.
    put(profileName, "{broken again");
    MappingStore::Services noCopies = services();
    noCopies.files = watchedFiles([](const fs::path& path, std::string_view) {
        if (Files::utf8FromPath(path.filename()).find(".unreadable-") != std::string::npos)
            throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": No space left on device");
    });
    auto blocked = std::make_unique<MappingStore>(folder, profileName, noCopies);
    blocked->replaceProfile(replacement);
    ASSERT_TRUE(settled(*blocked));
    EXPECT_TRUE(blocked->blockedLoadURL());
    EXPECT_TRUE(startsWith(blocked->recoveryMessage().value_or(""), "Mappings could not be saved: "));
    EXPECT_EQ(contents(profileName), "{broken again");
}

// Fault: a process killed while it saved left its temporary files in the profile's folder, one more each time.
TEST_F(MappingStoreTest, OpeningRemovesTheTemporaryFilesOfItsOwnFilesOnly) {
    const std::string stale[] = {
        profileName + ".tmp-0123456789abcdef",
        backupName + ".tmp-fedcba9876543210",
        profileName + ".unreadable-5A0B7C1E-93D2-4F68-A1B4-2C7E9D3F6A58.tmp-00000000000000ff",
        profileName + ".other-project-2C7E9D3F6A58.tmp-00000000000000ff",
    };
    const std::string kept[] = {
        "Other.json.tmp-0123456789abcdef",         // another profile's
        profileName + ".tmp-0123456789abcdeg",     // not the form our writes use
        profileName + ".tmp-0123",                 // too short
        profileName + ".unreadable-x.tmp-0123456789abcdef",
        profileName + ".other-project-2c7e9d3f6a58.tmp-0123456789abcdef", // lower case: not our form
        profileName + ".other-project-2C7E9D3F6A5.tmp-0123456789abcdef",
        "notes.txt",
    };
    for (const std::string& name : stale)
        put(name, "partial");
    for (const std::string& name : kept)
        put(name, "someone else's");
    auto store = open();
    ASSERT_TRUE(settled(*store));
    for (const std::string& name : stale)
        EXPECT_FALSE(Files::exists(at(name))) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(contents(name), "someone else's") << name;
    EXPECT_EQ(contents(profileName), newProfileBytes);
}

// A recovery replaces the profile with the backup's, which is older: a profile whose rows differ is kept
// beside it first (the same bytes once), and one that holds the backup's rows is not. (Fault fixed: the
// replaced profile was kept nowhere, so that "recover", the one way out of a failed save, threw away every
// mapping made since the backup.)
TEST_F(MappingStoreTest, RecoveryWhileNotBlockedKeepsTheProfileItReplaces) {
    auto store = open();
    store->setName("Flute", 1); // file: Flute, backup: empty profile
    ASSERT_TRUE(settled(*store));
    store->setName("Oboe", 2); // file: Flute and Oboe, backup: Flute
    ASSERT_TRUE(settled(*store));
    const std::string replaced = contents(profileName);
    std::optional<fs::path> kept = store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(store->allMappedIndices(), std::vector<int64_t>{1});
    EXPECT_EQ(fileProfile(profileName), fileProfile(backupName));
    EXPECT_FALSE(store->recoveryMessage());
    EXPECT_TRUE(preservedCopies(profileName).empty()) << "nothing unreadable to preserve";
    ASSERT_TRUE(kept);
    EXPECT_EQ(keptCopies(profileName + MappingStore::replacedByRecoveryInfix), std::vector<fs::path>{*kept});
    EXPECT_EQ(Files::read(*kept), replaced);

    store->setName("Oboe", 2); // the same profile as the one kept
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(store->recoverBackup(), kept) << "the same bytes are kept once";
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(keptCopies(profileName + MappingStore::replacedByRecoveryInfix), std::vector<fs::path>{*kept});
    EXPECT_FALSE(store->recoverBackup()) << "the file holds the backup's rows: nothing to keep";
    ASSERT_TRUE(settled(*store));
    store->removeAll(); // the file empty, the backup Flute
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoverBackup()) << "an empty profile has nothing to get back";
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(keptCopies(profileName + MappingStore::replacedByRecoveryInfix).size(), 1u);

    // After a failed save the profile in memory is newer than the file: that is the one kept.
    store->setName("Horn", 3);
    ASSERT_TRUE(settled(*store));
    failingWrite = at(profileName);
    store->setName("Tuba", 4);
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(store->recoveryMessage());
    failingWrite.clear();
    kept = store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(kept);
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(*kept)).trackIndexToName,
              (MappingStore::Table<std::string>{{1, "Flute"}, {3, "Horn"}, {4, "Tuba"}}));
}

// When a save found the file overwritten with unreadable bytes, the rows in memory are the user's latest: a
// recovery keeps them beside the profile, as after a failed save. A file unreadable at opening has nothing in
// memory but what stands in for it: nothing more is kept. (Fault fixed: the recovery kept nothing, and a
// saved row and one made since were both lost.)
TEST_F(MappingStoreTest, ARecoveryKeepsTheRowsShownWhenASaveFoundTheFileUnreadable) {
    auto store = open();
    store->setName("Flute", 1);
    ASSERT_TRUE(settled(*store));
    store->setName("Oboe", 2); // the backup holds Flute
    ASSERT_TRUE(settled(*store));
    put(profileName, "{overwritten");
    store->setName("Horn", 3);
    ASSERT_TRUE(settled(*store));
    ASSERT_EQ(store->recoveryMessage(), unreadableAtSave);
    failingWrite = at(profileName); // a failed recovery puts the block back as it was
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(store->recoveryMessage().value_or("").starts_with("Recovery failed: "));
    failingWrite.clear();
    std::optional<fs::path> kept = store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoveryMessage());
    EXPECT_EQ(store->allMappedIndices(), std::vector<int64_t>{1});
    ASSERT_TRUE(kept);
    EXPECT_EQ(keptCopies(profileName + MappingStore::replacedByRecoveryInfix), std::vector<fs::path>{*kept});
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(*kept)).trackIndexToName,
              names({{1, "Flute"}, {2, "Oboe"}, {3, "Horn"}}));
    ASSERT_FALSE(preservedCopies(profileName).empty());
    for (const fs::path& preserved : preservedCopies(profileName)) {
        EXPECT_EQ(Files::read(preserved), "{overwritten");
        fs::remove(preserved);
    }

    store.reset();
    fs::remove(*kept);
    put(profileName, "{unreadable at opening");
    store = open();
    store->setName("Tuba", 4); // in memory only: saving is blocked
    EXPECT_FALSE(store->recoverBackup());
    ASSERT_TRUE(settled(*store));
    EXPECT_TRUE(keptCopies(profileName + MappingStore::replacedByRecoveryInfix).empty());
    EXPECT_EQ(preservedCopies(profileName).size(), 1u);
}

// A recovery that fails while another waits drops its copies all the same: the waiting one keeps the file
// under its own name. (Fault fixed: the failed one's copy stayed queued, and the next job made it again from
// the file as it then was, over the bytes it had preserved.)
TEST_F(MappingStoreTest, ARecoveryThatFailsWhileAnotherWaitsDropsItsCopies) {
    std::mutex gate;
    std::atomic<bool> failNext = true;
    std::atomic<bool> atGate = false;
    MappingStore::Services gated = services();
    gated.files = watchedFiles([&](const fs::path& path, std::string_view) {
        if (path.filename() != profileName) return;
        atGate = true;
        std::lock_guard wait(gate);
        if (failNext.exchange(false))
            throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": No space left on device");
    });
    put(profileName, "{broken A");
    put(backupName, fixture("Valid/worked-example.json"));
    MappingStore store(folder, profileName, gated);
    std::unique_lock held(gate);
    store.recoverBackup(); // copies the file aside, then waits to write the profile, and fails
    ASSERT_TRUE(eventually([&] { return atGate.load(); }));
    ASSERT_EQ(preservedCopies(profileName).size(), 1u);
    const fs::path first = preservedCopies(profileName).front();
    EXPECT_EQ(Files::read(first), "{broken A");
    store.recoverBackup();
    put(profileName, "{broken B"); // changed by hand meanwhile
    held.unlock();
    ASSERT_TRUE(settled(store));
    EXPECT_FALSE(store.recoveryMessage()) << *store.recoveryMessage();
    EXPECT_EQ(Files::read(first), "{broken A");
    std::vector<std::string> preserved;
    for (const fs::path& copy : preservedCopies(profileName)) preserved.push_back(Files::read(copy));
    std::sort(preserved.begin(), preserved.end());
    EXPECT_EQ(preserved, (std::vector<std::string>{"{broken A", "{broken B"}));
}

// A recovery asked while a replacement's save runs is undone, when its own save fails, to the profile that
// save wrote, its copy dropped, and the banks whose links the undo changed are told. (Faults fixed: the
// replacement's save forgot what the recovery would put back, so that a failed recovery left the backup's
// profile in memory under "Recovery failed", and its copy queued for the next save.)
TEST_F(MappingStoreTest, ARecoveryAskedWhileAReplacementIsSavedIsUndoneToWhatThatSaveWrote) {
    std::mutex gate;
    MappingStore::Services gated = services();
    gated.files = watchedFiles([&](const fs::path& path, std::string_view) {
        std::lock_guard wait(gate);
        if (Files::utf8FromPath(path.filename()).find(MappingStore::replacedByRecoveryInfix) != std::string::npos)
            throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": No space left on device");
    });
    put(profileName, "{broken");
    put(backupName, fixture("Valid/worked-example.json"));
    MappingStore store(folder, profileName, gated);
    ASSERT_TRUE(store.blockedLoadURL());
    std::vector<std::vector<std::string>> restored;
    store.onLinksRestored = [&](const std::vector<std::string>& banks) { restored.push_back(banks); };
    MappingProfileSnapshot imported;
    imported.trackIndexToName = {{1, "Imported"}};
    std::unique_lock held(gate);
    store.replaceProfile(imported); // its save waits for the gate
    store.recoverBackup();          // keeps the imported profile, and that copy cannot be written
    store.setOSCBankOrvikMapping({.trackIndex = 1, .bankUUID = "LEARNT"});
    held.unlock();
    ASSERT_TRUE(settled(store));
    ASSERT_TRUE(store.recoveryMessage().value_or("").starts_with("Recovery failed: ")) << *store.recoveryMessage();
    EXPECT_EQ(store.trackIndexToName(), imported.trackIndexToName);
    EXPECT_TRUE(store.oscBankOrvikMappingsByTrackIndex().empty());
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_TRUE(std::count(restored[0].begin(), restored[0].end(), "LEARNT") == 1) << restored[0].size();
    EXPECT_EQ(fileProfile(profileName).trackIndexToName, imported.trackIndexToName);
    store.save(); // nothing of the failed recovery is written: its copy would fail this save again
    ASSERT_TRUE(settled(store));
    EXPECT_TRUE(store.recoveryMessage().value_or("").starts_with("Recovery failed: ")) << *store.recoveryMessage();
}

// A recovery whose copy of the replaced profile cannot be written fails, and changes nothing.
TEST_F(MappingStoreTest, ARecoveryWhoseKeptCopyCannotBeWrittenChangesNothing) {
    MappingStore::Services failing = services();
    failing.files = watchedFiles([](const fs::path& path, std::string_view) {
        if (Files::utf8FromPath(path.filename()).find(MappingStore::replacedByRecoveryInfix) != std::string::npos)
            throw Files::Error("Could not write " + Files::utf8FromPath(path) + ": No space left on device");
    });
    MappingStore store(folder, profileName, failing);
    store.setName("Flute", 1);
    ASSERT_TRUE(settled(store));
    store.setName("Oboe", 2);
    ASSERT_TRUE(settled(store));
    const std::string file = contents(profileName);
    const std::string backup = contents(backupName);
    std::optional<fs::path> kept = store.recoverBackup();
    ASSERT_TRUE(settled(store));
    ASSERT_TRUE(kept);
    EXPECT_EQ(store.recoveryMessage(), "Recovery failed: Could not write " + Files::utf8FromPath(*kept) +
                                           ": No space left on device. The original file is preserved.");
    EXPECT_EQ(store.allMappedIndices(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(contents(profileName), file);
    EXPECT_EQ(contents(backupName), backup);
    EXPECT_FALSE(fs::exists(*kept));
}

// What a failed recovery asked to copy goes with it, and only that: a copy that another operation asked for
// before it is still made before the profile it guards is replaced. (Faults guarded: kept queued, a failed
// recovery's copy was made again by the next recovery under its old name, over the unreadable bytes it had
// preserved; dropped with it, the kept copy of a profile that a clear replaced was never made.)
TEST_F(MappingStoreTest, AFailedRecoveryDropsItsOwnCopiesAndNoOthers) {
    {
        SCOPED_TRACE("its own copy");
        put(profileName, "{broken A");
        put(backupName, fixture("Valid/worked-example.json"));
        auto store = open();
        failingWrite = at(profileName);
        store->recoverBackup();
        ASSERT_TRUE(settled(*store));
        ASSERT_TRUE(store->recoveryMessage().value_or("").starts_with("Recovery failed: "));
        ASSERT_EQ(preservedCopies(profileName).size(), 1u);
        const fs::path first = preservedCopies(profileName).front();
        EXPECT_EQ(Files::read(first), "{broken A");
        failingWrite.clear();
        put(profileName, "{broken B"); // changed again by hand
        store->recoverBackup();
        ASSERT_TRUE(settled(*store));
        EXPECT_FALSE(store->recoveryMessage());
        EXPECT_EQ(Files::read(first), "{broken A");
        std::vector<std::string> preserved;
        for (const fs::path& copy : preservedCopies(profileName)) preserved.push_back(Files::read(copy));
        std::sort(preserved.begin(), preserved.end());
        EXPECT_EQ(preserved, (std::vector<std::string>{"{broken A", "{broken B"}));
    }
    fs::remove_all(folder);
    Files::createFolders(folder);
    {
        SCOPED_TRACE("another operation's copy");
        auto store = open();
        store->setName("Flute", 1);
        ASSERT_TRUE(settled(*store));
        const std::string theirs = contents(profileName);
        std::optional<fs::path> aside = store->setFileAside();
        ASSERT_TRUE(aside);
        failingWrite = *aside; // the copy fails, and with it the clear's save and then the recovery's
        store->replaceProfile(MappingProfileSnapshot{});
        ASSERT_TRUE(settled(*store));
        store->recoverBackup();
        ASSERT_TRUE(settled(*store));
        ASSERT_TRUE(store->recoveryMessage().value_or("").starts_with("Recovery failed: "));
        failingWrite.clear();
        store->save(); // replaces their profile: the copy comes first
        ASSERT_TRUE(settled(*store));
        EXPECT_TRUE(store->allMappedIndices().empty());
        ASSERT_TRUE(fs::exists(*aside));
        EXPECT_EQ(Files::read(*aside), theirs);
    }
}

// Recovery wrote the backup over a profile that had turned unreadable since the last save, with nothing
// set aside, because only a save notices the change.
TEST_F(MappingStoreTest, RecoveryOverAFileThatTurnedUnreadableUnseenSetsItAside) {
    auto store = open();
    store->setName("Flute", 1);
    ASSERT_TRUE(settled(*store));
    store->setName("Oboe", 2);
    ASSERT_TRUE(settled(*store));
    put(profileName, "{half a profi");
    ASSERT_FALSE(store->blockedLoadURL()) << "no save has run since";
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoveryMessage());
    std::vector<fs::path> preserved = preservedCopies(profileName);
    ASSERT_EQ(preserved.size(), 1u);
    EXPECT_EQ(Files::read(preserved[0]), "{half a profi");
    EXPECT_EQ(fileProfile(profileName).trackIndexToName.at(1), "Flute");
    EXPECT_EQ(store->allMappedIndices(), std::vector<int64_t>{1});
}

TEST_F(MappingStoreTest, EachSaveMovesThePreviousContentsToTheBackup) {
    auto store = open();
    store->setName("A", 1);
    ASSERT_TRUE(settled(*store));
    std::string a = contents(profileName);
    store->setName("B", 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).trackIndexToName.at(1), "B");
    EXPECT_EQ(contents(backupName), a);
}

TEST_F(MappingStoreTest, AFileThatTurnsUnreadableIsNeverReplaced) {
    auto store = open();
    store->setName("A", 1);
    ASSERT_TRUE(settled(*store));
    std::string backup = contents(backupName);
    put(profileName, "\xEF\xBB\xBF{}");
    store->setName("B", 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(store->recoveryMessage(), unreadableAtSave);
    EXPECT_EQ(store->blockedLoadURL(), at(profileName));
    EXPECT_EQ(contents(profileName), "\xEF\xBB\xBF{}");
    EXPECT_EQ(contents(backupName), backup);
    EXPECT_TRUE(logLines.empty());
    store->setName("C", 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), "\xEF\xBB\xBF{}");
    EXPECT_EQ(store->name(1), "C") << "changes stay in memory";
}

TEST_F(MappingStoreTest, ARemovedFileIsWrittenAgainAndTheBackupKept) {
    auto store = open();
    store->setName("A", 1);
    ASSERT_TRUE(settled(*store));
    std::string backup = contents(backupName);
    fs::remove(at(profileName));
    store->setName("B", 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).trackIndexToName.at(1), "B");
    EXPECT_EQ(contents(backupName), backup);
    EXPECT_FALSE(store->recoveryMessage());
}

TEST_F(MappingStoreTest, AFailedSaveLeavesItsMessageAndOneLogLineUntilRecovery) {
    auto store = open();
    store->setName("A", 1);
    ASSERT_TRUE(settled(*store));
    std::string before = contents(profileName);
    // A folder where the backup must go: the backup write fails, so the file is not replaced either.
    fs::remove(at(backupName));
    Files::createFolders(at(backupName));
    store->setName("B", 1);
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(store->recoveryMessage());
    std::string message = *store->recoveryMessage();
    EXPECT_TRUE(startsWith(message, "Mappings could not be saved: Could not write " +
                                        Files::utf8FromPath(at(backupName))))
        << message;
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "[MappingStore] Failed to save: " + message.substr(message.find(": ") + 2));
    EXPECT_EQ(contents(profileName), before);
    EXPECT_FALSE(store->blockedLoadURL()) << "a failed save does not block saving";

    fs::remove(at(backupName));
    store->setName("C", 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).trackIndexToName.at(1), "C");
    EXPECT_EQ(contents(backupName), before);
    EXPECT_EQ(store->recoveryMessage(), message) << "a successful save does not clear the message";
    store->recoverBackup();
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoveryMessage());
}

TEST_F(MappingStoreTest, AFolderThatCannotBeMadeShowsAsTheFirstSavesFailureInThePlatformLog) {
    put("occupied", "a file where the folder must go");
    std::vector<std::string> platformLines;
    PlatformLog::install([&platformLines](std::string_view line) { platformLines.emplace_back(line); });
    MappingStore store(at("occupied") / "Mappings", MappingStore::defaultFileName);
    // Settled before the writer goes: the failure is logged when the first save's end is taken.
    EXPECT_TRUE(settled(store));
    PlatformLog::install(nullptr);
    ASSERT_TRUE(store.recoveryMessage());
    EXPECT_TRUE(startsWith(*store.recoveryMessage(), "Mappings could not be saved: "))
        << *store.recoveryMessage();
    EXPECT_FALSE(store.blockedLoadURL());
    ASSERT_EQ(platformLines.size(), 1u);
    EXPECT_TRUE(startsWith(platformLines[0], "[MappingStore] Failed to save: ")) << platformLines[0];
    EXPECT_EQ(platformLines[0].find('\n'), std::string::npos);
    store.setName("Flute", 1);
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(store.name(1), "Flute");
    EXPECT_EQ(platformLines.size(), 1u) << "lines are dropped once no writer is installed";
}

TEST_F(MappingStoreTest, TextsThatCannotBeWrittenAreAFailedSaveNotACrash) {
    auto store = open();
    store->setName("Violins\xFF", 1);
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(store->recoveryMessage());
    EXPECT_TRUE(startsWith(*store->recoveryMessage(), "Mappings could not be saved: "))
        << *store->recoveryMessage();
    EXPECT_EQ(contents(profileName), newProfileBytes);
    store->setName("Violins", 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).trackIndexToName.at(1), "Violins");
}

TEST_F(MappingStoreTest, WorksInAFolderAndUnderANameOutsideAscii) {
    folder /= Files::pathFromUtf8("Caf\xC3\xA9 \xE2\x99\xAB");
    auto store = open("Nocturne \xE3\x83\x8E.json");
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents("Nocturne \xE3\x83\x8E.json"), newProfileBytes);
    EXPECT_EQ(contents("Nocturne \xE3\x83\x8E.json.backup"), newProfileBytes);
    store->setName("Caf\xC3\xA9", 1);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile("Nocturne \xE3\x83\x8E.json").trackIndexToName.at(1), "Caf\xC3\xA9");
}

TEST_F(MappingStoreTest, SavesAndReadsBackAFullProfileOf1024Tracks) {
    auto store = open();
    MappingProfileSnapshot full = fullProfile(store->makeSnapshot());
    store->applySnapshot(full);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName), store->makeSnapshot());
    store->save();
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(store->recoveryMessage());
    EXPECT_EQ(fileProfile(profileName), store->makeSnapshot());
}

// Row tables and track names.

TEST_F(MappingStoreTest, SettersClampAndFillTheRowsMissingEventTypeAndChannel) {
    auto store = open();
    store->setPC(200, 3);
    EXPECT_EQ(store->pc(3), 127);
    EXPECT_EQ(store->eventType(3), MappingEventType::programChange);
    EXPECT_EQ(store->channel(3), 1);
    store->setPC(-4, 3);
    EXPECT_EQ(store->pc(3), 0);
    store->setNote(60, 3);
    EXPECT_EQ(store->note(3), 60);
    EXPECT_EQ(store->eventType(3), MappingEventType::programChange) << "an event type the row has stays";
    store->setNote(300, 5);
    EXPECT_EQ(store->note(5), 127);
    EXPECT_EQ(store->eventType(5), MappingEventType::note);
    struct Row {
        int64_t given, stored;
    } channels[] = {{0, 1}, {40, 16}, {-7, 1}, {16, 16}, {9, 9}, {INT64_MIN, 1}, {INT64_MAX, 16}};
    for (const Row& row : channels) {
        SCOPED_TRACE(row.given);
        store->setChannel(row.given, 5);
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(store->channel(5), row.stored);
        EXPECT_EQ(fileProfile(profileName).trackIndexToChannel.at(5), row.stored) << "each setter saves";
    }
    store->setName("  kept as given ", 8);
    EXPECT_EQ(store->name(8), "  kept as given ");
    store->setEventType(MappingEventType::note, 3);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).trackIndexToEventType.at(3), MappingEventType::note);
    EXPECT_EQ(store->pc(99), std::nullopt);
    EXPECT_EQ(store->name(99), std::nullopt);
    EXPECT_TRUE(posts.empty());
}

TEST_F(MappingStoreTest, ManualLearnOfAFreshRowWithoutANameStoresTheTrackPlaceholder) {
    for (std::optional<std::string> name :
         {std::optional<std::string>(), std::optional<std::string>(" \t\xC2\xA0")}) {
        SCOPED_TRACE(name ? "blank name" : "no name");
        auto store = open();
        store->removeAll();
        posts.clear();
        EXPECT_TRUE(store->captureManualLearnMapping("quillweave-cubase-project://name/a", name, 12,
                                                     MappingEventType::note, 3));
        EXPECT_EQ(store->name(12), "Track 12");
        EXPECT_EQ(store->eventType(12), MappingEventType::note);
        EXPECT_EQ(store->channel(12), 3);
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(fileProfile(profileName).trackIndexToName.at(12), "Track 12");
        EXPECT_EQ(postedNames(), std::vector<std::string>{MappingStore::mappingWorkspaceChangedNotification})
            << "the project switch only; nothing about names";
        EXPECT_TRUE(store->currentTrackNames().empty() && store->logicTrackNames().empty() &&
                    store->liveLogicTrackNames().empty());
        EXPECT_FALSE(store->lastLogicSnapshotRefreshDate());
    }
}

TEST_F(MappingStoreTest, ManualLearnOfANamedRowTrimsTheNameAndKeepsTheRowsSettings) {
    auto store = open();
    const std::string project = "quillweave-cubase-project://name/a";
    store->setProjectPath(project);
    store->setChannel(7, 4);
    OSCBankOrvikMapping link;
    link.trackIndex = 4;
    link.trackName = "Old";
    link.bankUUID = "B";
    link.bankName = "Bank";
    link.updatedAt = 1.0;
    MappingProfileSnapshot withLink = store->makeSnapshot();
    withLink.oscBankOrvikMappingsByTrackIndex->insert_or_assign(4, link);
    store->applySnapshot(withLink);
    posts.clear();

    EXPECT_FALSE(store->captureManualLearnMapping(project, "\xE2\x80\x83 Violins 1 \n", 4));
    EXPECT_EQ(store->name(4), "Violins 1");
    EXPECT_EQ(store->logicName(4), "Violins 1");
    EXPECT_EQ(store->currentTrackNames().at(4), "Violins 1");
    EXPECT_EQ(store->liveLogicTrackNames().at(4), "Violins 1");
    EXPECT_EQ(store->channel(4), 7);
    EXPECT_EQ(store->eventType(4), MappingEventType::programChange);
    EXPECT_EQ(store->lastLogicSnapshotRefreshDate(), clock);
    const OSCBankOrvikMapping& relinked = store->oscBankOrvikMappingsByTrackIndex().at(4);
    EXPECT_EQ(relinked.trackName, "Violins 1");
    EXPECT_EQ(relinked.updatedAt, clock);
    EXPECT_EQ(relinked.id, link.id);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).oscBankOrvikMappingsByTrackIndex->at(4), relinked);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].name, MappingStore::trackNamesAppliedNotification);
    EXPECT_EQ(posts[0].object, nullptr);
    EXPECT_EQ(posts[0].userInfo, json::parse(R"({"changedIndices":[4],"removedIndices":[],)"
                                             R"("namesByIndex":{"4":"Violins 1"}})"));

    store->setName("Horns", 6);
    EXPECT_FALSE(store->captureManualLearnMapping(project, "  ", 6));
    EXPECT_EQ(store->name(6), "Horns") << "a present stored name stays";
    store->setName(" ", 8);
    EXPECT_TRUE(store->captureManualLearnMapping(project, std::nullopt, 8))
        << "a blank stored name is not known";
    EXPECT_EQ(store->name(8), "Track 8");
}

TEST_F(MappingStoreTest, ManualLearnForAnotherProjectFirstDropsTheTabletIdentities) {
    auto store = open();
    MappingProfileSnapshot profile = store->makeSnapshot();
    profile.projectPath = "quillweave-cubase-project://name/a";
    profile.oscTrackIdentityByIndex = names({{2, "track-2"}});
    profile.oscInsertedTrackSerial = 9;
    OSCBankOrvikMapping link;
    link.trackIndex = 2;
    link.trackName = "Horns";
    link.trackIdentity = "track-2";
    link.bankUUID = "B";
    link.bankName = "Bank";
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(2, link);
    store->applySnapshot(profile);
    posts.clear();

    EXPECT_FALSE(store->beginCubaseMappingCapture("quillweave-cubase-project://name/a"));
    EXPECT_TRUE(posts.empty());
    EXPECT_TRUE(store->captureManualLearnMapping("quillweave-cubase-project://name/b", "Flute", 1));
    EXPECT_EQ(store->projectPath(), "quillweave-cubase-project://name/b");
    EXPECT_TRUE(store->oscTrackIdentityByIndex().empty());
    EXPECT_EQ(store->oscInsertedTrackSerial(), 0);
    EXPECT_FALSE(store->oscBankOrvikMappingsByTrackIndex().at(2).trackIdentity);
    EXPECT_EQ(store->oscBankOrvikMappingsByTrackIndex().at(2).bankUUID, "B") << "links stay on their rows";
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].name, MappingStore::mappingWorkspaceChangedNotification);
    EXPECT_EQ(posts[0].object, store.get());
    EXPECT_TRUE(posts[0].userInfo.is_null());
    ASSERT_TRUE(settled(*store));
    MappingProfileSnapshot written = fileProfile(profileName);
    EXPECT_EQ(written.projectPath, "quillweave-cubase-project://name/b");
    EXPECT_TRUE(written.oscTrackIdentityByIndex->empty());
}

TEST_F(MappingStoreTest, WholeListCaptureCountsAddedSkippedAndUnnamedRows) {
    const std::string project = "quillweave-cubase-project://name/a";
    const auto list = names({{1, "Flute"}, {2, " "}, {3, " Oboe"}});
    auto store = open();
    ASSERT_TRUE(settled(*store));
    store->setProjectPath(project);
    std::string before = contents(profileName);
    EXPECT_EQ(store->captureLogicTrackSnapshotMappings(project, list),
              (MappingStore::CaptureCounts{2, 0, 1, 3}));
    ASSERT_TRUE(settled(*store));
    EXPECT_NE(contents(profileName), before);
    EXPECT_EQ(store->name(3), "Oboe");
    EXPECT_EQ(store->liveLogicTrackNames(), names({{1, "Flute"}, {3, "Oboe"}}));
    EXPECT_EQ(store->channel(1), 1);
    EXPECT_EQ(store->eventType(3), MappingEventType::programChange);

    store->setPC(20, 1);
    ASSERT_TRUE(settled(*store));
    before = contents(profileName);
    EXPECT_EQ(store->captureLogicTrackSnapshotMappings(project, list),
              (MappingStore::CaptureCounts{0, 2, 1, 3}));
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), before) << "nothing added, nothing saved";

    EXPECT_EQ(store->captureLogicTrackSnapshotMappings(project, names({{1, "Flute 2"}, {2, ""}, {3, "Oboe"}}),
                                                       false, MappingEventType::note, 5),
              (MappingStore::CaptureCounts{2, 0, 1, 3}));
    EXPECT_EQ(store->name(1), "Flute 2");
    EXPECT_EQ(store->pc(1), 20) << "a known row keeps its settings";
    EXPECT_EQ(store->eventType(1), MappingEventType::programChange);

    EXPECT_EQ(store->captureLogicTrackSnapshotMappings("quillweave-cubase-project://name/b", list),
              (MappingStore::CaptureCounts{2, 0, 1, 3}))
        << "after a switch of project every named row is added";
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).projectPath, "quillweave-cubase-project://name/b");

    before = contents(profileName);
    EXPECT_EQ(store->captureLogicTrackSnapshotMappings(project, {}),
              (MappingStore::CaptureCounts{0, 0, 0, 0}));
    EXPECT_TRUE(store->currentTrackNames().empty() && store->liveLogicTrackNames().empty());
    EXPECT_EQ(store->projectPath(), project) << "switched in memory";
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), before) << "an empty list saves nothing";
}

TEST_F(MappingStoreTest, ApplyingNamesPostsOnlyWhatChanged) {
    auto store = open();
    store->applyTrackNamesSnapshot(names({{1, " Flute "}, {2, "\xE3\x80\x80"}, {3, "Oboe"}}));
    EXPECT_EQ(store->currentTrackNames(), names({{1, "Flute"}, {3, "Oboe"}}));
    EXPECT_EQ(store->logicTrackNames(), store->currentTrackNames());
    EXPECT_TRUE(store->liveLogicTrackNames().empty());
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].userInfo, json::parse(R"({"changedIndices":[1,3],"removedIndices":[],)"
                                             R"("namesByIndex":{"1":"Flute","3":"Oboe"}})"));
    clock += 10;
    store->applyTrackNamesSnapshot(names({{1, "Flute"}, {3, "Oboe"}}));
    EXPECT_EQ(posts.size(), 1u) << "the same names again post nothing";
    EXPECT_EQ(store->lastLogicSnapshotRefreshDate(), clock);

    store->applyTrackNamesSnapshot(names({{1, "Flute"}, {3, "oboe"}, {4, "Horn"}}));
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].userInfo.at("changedIndices"), json::parse("[3,4]"));

    store->applyTrackNamesSnapshot(names({{1, "Flute"}, {3, "oboe"}}));
    EXPECT_EQ(posts.back().userInfo.at("removedIndices"), json::parse("[4]"));
    EXPECT_EQ(store->currentTrackNames(), names({{1, "Flute"}, {3, "oboe"}})) << "a row gone at the end";
    EXPECT_EQ(store->logicTrackNames(), store->currentTrackNames());

    store->applyTrackNamesSnapshot(names({{4, "Horn"}}));
    EXPECT_EQ(posts.back().userInfo.at("removedIndices"), json::parse("[1,3]"));
    EXPECT_EQ(store->currentTrackNames(), names({{4, "Horn"}})) << "rows gone before the first";

    store->applyTrackNamesSnapshot({});
    EXPECT_EQ(posts.back().userInfo,
              json::parse(R"({"changedIndices":[],"removedIndices":[4],"namesByIndex":{}})"));
    EXPECT_FALSE(store->lastLogicSnapshotRefreshDate());
    EXPECT_EQ(store->logicName(4), std::nullopt);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), newProfileBytes) << "names in memory are never saved";
}

TEST_F(MappingStoreTest, DiffsNamesByRowAsUnicodeText) {
    MappingStore::NameDifference difference =
        MappingStore::diffTrackNames(names({{1, "Caf\xC3\xA9"}, {2, "Horn"}, {3, "Oboe"}}),
                                     names({{1, "Cafe\xCC\x81"}, {2, "horn"}, {4, "Harp"}}));
    EXPECT_EQ(difference.changed, (std::vector<int64_t>{2, 4}));
    EXPECT_EQ(difference.removed, (std::vector<int64_t>{3}));

    difference = MappingStore::diffTrackNames(names({{1, "Oboe"}, {5, "Horn"}, {9, "Harp"}}),
                                              names({{3, "Flute"}, {5, "Horn"}}));
    EXPECT_EQ(difference.changed, std::vector<int64_t>{3});
    EXPECT_EQ(difference.removed, (std::vector<int64_t>{1, 9})) << "rows gone before the first and after the last";
}

TEST_F(MappingStoreTest, MappedRowsRemovalAndClearingKeepTheirOwnRules) {
    auto store = open();
    MappingProfileSnapshot profile = store->makeSnapshot();
    profile.projectPath = "quillweave-cubase-project://name/a";
    profile.trackIndexToName = names({{4, "Flute"}});
    profile.oscTrackIdentityByIndex = names({{9, "track-9"}});
    OSCBankOrvikMapping link;
    link.trackIndex = 2;
    link.bankUUID = "B";
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(2, link);
    store->applySnapshot(profile);
    EXPECT_EQ(store->allMappedIndices(), (std::vector<int64_t>{2, 4})) << "an identity alone maps no row";

    store->remove(2);
    EXPECT_EQ(store->allMappedIndices(), std::vector<int64_t>{4});
    EXPECT_EQ(store->oscTrackIdentityByIndex().size(), 1u);
    ASSERT_TRUE(settled(*store));
    EXPECT_TRUE(fileProfile(profileName).oscBankOrvikMappingsByTrackIndex->empty());

    store->applyTrackNamesSnapshot(names({{4, "Flute"}}));
    posts.clear();
    store->removeAll();
    EXPECT_TRUE(store->allMappedIndices().empty());
    EXPECT_FALSE(store->projectPath());
    EXPECT_TRUE(store->oscTrackIdentityByIndex().empty());
    EXPECT_EQ(store->logicName(4), "Flute") << "names in memory stay";
    EXPECT_EQ(postedNames(), std::vector<std::string>{MappingStore::mappingWorkspaceChangedNotification});
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), newProfileBytes);

    std::vector<std::pair<std::string, std::string>> reports;
    store->diagnostic = [&reports](const std::string& title, const std::string& detail) {
        reports.emplace_back(title, detail);
    };
    store->applyTrackNamesSnapshot(names({{7, "Harp"}, {5, "Horn"}}));
    posts.clear();
    store->clearLogicTrackNamesSnapshot("project closed");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(std::string("Logic track-name snapshot cleared"),
                                         std::string("project closed")));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].userInfo,
              json::parse(R"({"changedIndices":[],"removedIndices":[5,7],"namesByIndex":{}})"));
    EXPECT_TRUE(store->logicTrackNames().empty() && store->currentTrackNames().empty());
    EXPECT_FALSE(store->lastLogicSnapshotRefreshDate());
}

TEST_F(MappingStoreTest, SnapshotsCopyTheProfileOutAndPutItBack) {
    auto store = open();
    MappingProfileSnapshot sparse;
    sparse.version = 5;
    sparse.daw = "logic";
    sparse.trackIndexToName = names({{1, "Flute"}});
    sparse.trackIndexToPC = {{1, 4}};
    store->applySnapshot(sparse);
    EXPECT_EQ(store->version(), 2) << "the snapshot's version is ignored";
    EXPECT_TRUE(store->oscTrackIdentityByIndex().empty());
    EXPECT_EQ(store->oscInsertedTrackSerial(), 0);
    MappingProfileSnapshot made = store->makeSnapshot();
    EXPECT_EQ(made.daw, "cubase");
    EXPECT_EQ(made.version, 2);
    EXPECT_TRUE(made.oscTrackIdentityByIndex && made.oscTrackIdentityByIndex->empty());
    EXPECT_EQ(made.oscInsertedTrackSerial, 0);
    EXPECT_TRUE(made.oscBankOrvikMappingsByTrackIndex && made.oscBankOrvikMappingsByTrackIndex->empty());
    EXPECT_FALSE(made == sparse);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName), made);

    store->setName("Changed", 1);
    store->applySnapshot(made);
    EXPECT_EQ(store->makeSnapshot(), made);
    EXPECT_TRUE(posts.empty());
}

TEST_F(MappingStoreTest, PromotesAnUnsavedProjectToItsFirstSavedFileOnly) {
    const std::string unsaved =
        "quillweave-cubase-unsaved://0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0/Untitled%201";
    const std::string saved = "file:///C:/Users/Ana/Music/Nocturne.cpr";
    auto store = open();
    store->setProjectPath("quillweave-cubase-project://name/other");
    EXPECT_FALSE(store->promoteCubaseProject(unsaved, saved));
    EXPECT_EQ(store->projectPath(), "quillweave-cubase-project://name/other");
    store->setProjectPath(unsaved);
    EXPECT_FALSE(store->promoteCubaseProject(unsaved, "file:///C:/Music/Nocturne.txt"));
    EXPECT_FALSE(store->promoteCubaseProject(std::nullopt, saved));
    EXPECT_EQ(store->projectPath(), unsaved);
    EXPECT_TRUE(store->promoteCubaseProject(unsaved, saved));
    EXPECT_EQ(store->projectPath(), saved);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName).projectPath, saved);
}

TEST(MappingStoreText, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> present;
    } rows[] = {
        {"plain", "Flute", "Flute"},
        {"spaces and tabs", " \tFlute 1\t ", "Flute 1"},
        {"line breaks", "\r\nFlute\n\x0B\x0C", "Flute"},
        {"no-break and ideographic spaces",
         "\xC2\xA0"
         "Flute\xE3\x80\x80",
         "Flute"},
        {"line and paragraph separators, next line",
         "\xE2\x80\xA8"
         "Flute\xE2\x80\xA9\xC2\x85",
         "Flute"},
        {"inner space kept", "Violins  1", "Violins  1"},
        {"zero width space is not white space",
         "\xE2\x80\x8B"
         "Flute",
         "\xE2\x80\x8B"
         "Flute"},
        {"blank", " \xE2\x80\x83\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid bytes stop the trimming", " \xFF Flute \xC3", "\xFF Flute \xC3"},
        {"a lone continuation byte at the end", "Flute\x80 ", "Flute\x80"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MappingStore::nilIfEmpty(row.text), row.present);
        EXPECT_EQ(MappingStore::trimmed(row.text), row.present.value_or(""));
    }
}

// Row transactions.

namespace {

OSCBankOrvikMapping linkAt(int64_t row, const std::string& trackName, const std::string& bank) {
    OSCBankOrvikMapping link;
    link.trackIndex = row;
    link.trackName = trackName;
    link.trackIdentity = "identity-" + std::to_string(row);
    link.bankUUID = bank;
    link.bankName = bank + " Legato";
    link.updatedAt = 700000000.5;
    return link;
}

// Rows 1 to 6 with a value in every table, named "Track name N", each linked to bank "BN".
MappingProfileSnapshot sixRows(MappingProfileSnapshot profile) {
    for (int64_t row = 1; row <= 6; ++row) {
        profile.trackIndexToPC[row] = row;
        profile.trackIndexToName[row] = "Track name " + std::to_string(row);
        profile.trackIndexToChannel[row] = row;
        profile.trackIndexToEventType.insert_or_assign(row, MappingEventType::note);
        profile.trackIndexToNote[row] = 60 + row;
        profile.oscTrackIdentityByIndex->insert_or_assign(row, "identity-" + std::to_string(row));
        profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(
            row, linkAt(row, "Track name " + std::to_string(row), "B" + std::to_string(row)));
    }
    return profile;
}

std::vector<int64_t> rowsOf(const auto& table) {
    std::vector<int64_t> rows;
    for (const auto& entry : table)
        rows.push_back(entry.first);
    return rows;
}

} // namespace

TEST_F(MappingStoreTest, AnIndexTransactionMovesEveryTableByOneRuleAndRestampsTheLinks) {
    using Remap = MappingStore::RowRemap;
    struct Case {
        const char* name;
        Remap remap;
        std::set<int64_t> deleting;
        // Expected: new row to the old row whose values it holds.
        std::map<int64_t, int64_t> from;
    };
    const Case cases[] = {
        {"deleting 2 and 5 keeps the other numbers", {}, {2, 5}, {{1, 1}, {3, 3}, {4, 4}, {6, 6}}},
        {"an exchange in one pass", {{1, 2}, {2, 1}}, {}, {{1, 2}, {2, 1}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}},
        {"a rotation in one pass",
         {{1, 2}, {2, 3}, {3, 1}},
         {},
         {{1, 3}, {2, 1}, {3, 2}, {4, 4}, {5, 5}, {6, 6}}},
        {"a move onto a kept row replaces it and empties the old row",
         {{3, 2}},
         {},
         {{1, 1}, {2, 3}, {4, 4}, {5, 5}, {6, 6}}},
        {"row 0 and a deleted old row drop their values",
         {{4, 0}, {5, 7}},
         {5},
         {{1, 1}, {2, 2}, {3, 3}, {6, 6}}},
        {"an entry to itself keeps the value", {{2, 2}}, {}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = open();
        MappingProfileSnapshot before = sixRows(store->makeSnapshot());
        store->applySnapshot(before);
        posts.clear();
        store->applyIndexTransaction(c.remap, c.deleting);
        MappingProfileSnapshot after = store->makeSnapshot();
        std::vector<int64_t> expectedRows;
        for (const auto& [row, old] : c.from)
            expectedRows.push_back(row);
        EXPECT_EQ(rowsOf(after.trackIndexToPC), expectedRows);
        EXPECT_EQ(rowsOf(after.trackIndexToEventType), expectedRows);
        EXPECT_EQ(rowsOf(*after.oscTrackIdentityByIndex), expectedRows);
        EXPECT_EQ(rowsOf(*after.oscBankOrvikMappingsByTrackIndex), expectedRows);
        for (const auto& [row, old] : c.from) {
            EXPECT_EQ(after.trackIndexToPC.at(row), old);
            EXPECT_EQ(after.trackIndexToNote.at(row), 60 + old);
            EXPECT_EQ(after.oscTrackIdentityByIndex->at(row), "identity-" + std::to_string(old));
            OSCBankOrvikMapping expected = before.oscBankOrvikMappingsByTrackIndex->at(old);
            expected.trackIndex = row;
            expected.trackName = "Track name " + std::to_string(old); // the moved stored name
            EXPECT_EQ(after.oscBankOrvikMappingsByTrackIndex->at(row), expected) << "row " << row;
        }
        EXPECT_EQ(after.oscInsertedTrackSerial, before.oscInsertedTrackSerial);
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(fileProfile(profileName), after) << "saved";
        EXPECT_TRUE(posts.empty());
    }
}

TEST_F(MappingStoreTest, AnIndexTransactionMovesEachTableOnItsOwnAndNamesLinksFromTheCapture) {
    auto store = open();
    MappingProfileSnapshot profile = store->makeSnapshot();
    profile.trackIndexToPC = {{1, 10}, {2, 20}};
    profile.trackIndexToName = {{1, "  "}, {3, "Oboe"}}; // row 1 has a blank stored name
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(1, linkAt(1, "Own name", "A"));
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(2, linkAt(2, "Stale", "B"));
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(4, linkAt(9, "Wrong row", "C"));
    store->applySnapshot(profile);

    // An empty transaction changes and saves nothing, stale links included.
    ASSERT_TRUE(settled(*store));
    std::string saved = contents(profileName);
    store->applyIndexTransaction({}, {});
    store->applyIndexRemap({});
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), saved);
    EXPECT_EQ(store->oscBankOrvikMapping(4)->trackIndex, 9);

    store->applyTrackNamesSnapshot(names({{2, " Captured Two "}, {5, "Captured Five"}}));
    store->captureManualLearnMapping("quillweave-cubase-project://name/a", " ", 6); // a placeholder name
    store->applyIndexRemap({{1, 5}, {2, 1}});
    // Row 2's number moved to 1, where row 1's number was; row 1 had no further value to carry.
    EXPECT_EQ(store->trackIndexToPC(), (MappingStore::Table<int64_t>{{1, 20}, {5, 10}}));
    EXPECT_EQ(store->trackIndexToName(), (MappingStore::Table<std::string>{{3, "Oboe"}, {5, "  "}, {6, "Track 6"}}));
    // Row 5: blank stored name, so the captured name; row 1: no stored or captured name, so its own.
    EXPECT_EQ(store->oscBankOrvikMapping(5)->trackName, "Captured Five");
    EXPECT_EQ(store->oscBankOrvikMapping(1)->trackName, "Stale");
    EXPECT_EQ(store->oscBankOrvikMapping(1)->bankUUID, "B");
    EXPECT_EQ(store->oscBankOrvikMapping(4)->trackIndex, 4) << "an unmoved link is stamped too";
    EXPECT_EQ(store->oscBankOrvikMapping(4)->trackName, "Wrong row");
}

// Fault: a transaction that its check rejected was saved, then the profile before it saved again, so the
// backup held the rejected moves and "recover" brought them back.
TEST_F(MappingStoreTest, ACheckedTransactionIsSavedOnlyWhenItsCheckAcceptsIt) {
    auto store = open();
    store->setName("Flute", 1);
    ASSERT_TRUE(settled(*store));
    store->setName("Oboe", 2);
    ASSERT_TRUE(settled(*store));
    std::string file = contents(profileName);
    std::string backup = contents(backupName);
    MappingProfileSnapshot unmoved = store->makeSnapshot();
    const MappingStore::RowRemap exchange = {{1, 2}, {2, 1}};

    std::optional<MappingProfileSnapshot> seen;
    EXPECT_FALSE(store->applyIndexTransaction(exchange, {}, [&](const auto& before, const auto& after) {
        EXPECT_EQ(before, unmoved);
        seen = after;
        return false;
    }));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->trackIndexToName, (MappingStore::Table<std::string>{{1, "Oboe"}, {2, "Flute"}}));
    EXPECT_EQ(store->makeSnapshot(), unmoved);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), file);
    EXPECT_EQ(contents(backupName), backup);

    EXPECT_TRUE(store->applyIndexTransaction(exchange, {}, [](const auto&, const auto&) { return true; }));
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName), *seen);
    EXPECT_EQ(contents(backupName), file) << "one save: the file before it is the backup";
}

// Fault: a check that threw left the profile moved in memory, never accepted, for the next save to write.
TEST_F(MappingStoreTest, ACheckedTransactionMovesOnlyRowsAndAThrowingCheckChangesNothing) {
    auto store = open();
    MappingProfileSnapshot profile = sixRows(store->makeSnapshot());
    profile.projectPath = "/Projects/Suite.cpr";
    profile.oscInsertedTrackSerial = 7;
    store->applySnapshot(profile);
    ASSERT_TRUE(settled(*store));
    const MappingProfileSnapshot unmoved = store->makeSnapshot();
    const std::string file = contents(profileName);
    const MappingStore::RowRemap remap = {{1, 9}, {2, 1}};

    EXPECT_THROW(store->applyIndexTransaction(remap, {2},
                                              [](const auto&, const auto&) -> bool {
                                                  throw std::runtime_error("the check failed");
                                              }),
                 std::runtime_error);
    EXPECT_EQ(store->makeSnapshot(), unmoved);
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(contents(profileName), file);

    const std::shared_ptr<const MappingProfileSnapshot> shared = store->sharedSnapshot();
    std::shared_ptr<const MappingProfileSnapshot> before;
    ASSERT_TRUE(store->applyIndexTransaction(remap, {2}, [](const auto&, const auto&) { return true; }, &before));
    EXPECT_EQ(before, shared) << "the profile before is handed out, not copied";
    EXPECT_EQ(*before, unmoved);
    const MappingProfileSnapshot& after = store->snapshot();
    EXPECT_EQ(after.version, unmoved.version);
    EXPECT_EQ(after.daw, unmoved.daw);
    EXPECT_EQ(after.projectPath, unmoved.projectPath);
    EXPECT_EQ(after.oscInsertedTrackSerial, 7);
    EXPECT_EQ(rowsOf(after.trackIndexToPC), (std::vector<int64_t>{3, 4, 5, 6, 9}));
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(fileProfile(profileName), after);
}

// A snapshot handed out shared (the undo history keeps the profile before and after each followed edit
// that way) is the store's own profile until the next change, which must copy it first: a change made in
// place would rewrite the history, and undo would restore the profile after the change.
TEST_F(MappingStoreTest, ASharedSnapshotStaysAsItWasThroughEveryKindOfChange) {
    const std::string project = "/Projects/Suite.cpr";
    const std::vector<std::pair<const char*, std::function<void(MappingStore&)>>> changes = {
        {"name", [](MappingStore& s) { s.setName("Renamed", 2); }},
        {"program", [](MappingStore& s) { s.setPC(99, 2); }},
        {"note", [](MappingStore& s) { s.setNote(30, 7); }},
        {"channel", [](MappingStore& s) { s.setChannel(9, 2); }},
        {"event type", [](MappingStore& s) { s.setEventType(MappingEventType::programChange, 2); }},
        {"project", [](MappingStore& s) { s.setProjectPath("/Projects/Other.cpr"); }},
        {"capture of another project",
         [](MappingStore& s) { s.beginCubaseMappingCapture("/Projects/Other.cpr"); }},
        {"learned row", [&](MappingStore& s) { s.captureManualLearnMapping(project, "Learned", 8); }},
        {"learned list",
         [&](MappingStore& s) {
             s.captureLogicTrackSnapshotMappings(project, names({{9, "Nine"}}));
         }},
        {"link", [](MappingStore& s) { s.setOSCBankOrvikMapping({.trackIndex = 2, .bankUUID = "NEW"}); }},
        {"unlink", [](MappingStore& s) { s.clearOSCBankOrvikMapping(3); }},
        {"identities", [](MappingStore& s) { s.clearOSCTrackIdentityRegistry(); }},
        {"removed row", [](MappingStore& s) { s.remove(4); }},
        {"removed profile", [](MappingStore& s) { s.removeAll(); }},
        {"remap",
         [](MappingStore& s) {
             s.applyIndexRemap({{1, 10}});
         }},
        {"shift", [](MappingStore& s) { s.shiftMappings(2, 3); }},
        {"checked move",
         [](MappingStore& s) {
             s.applyIndexTransaction({{1, 10}}, {5}, [](const auto&, const auto&) { return true; });
         }},
        {"applied snapshot", [](MappingStore& s) { s.applySnapshot(MappingProfileSnapshot{}); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        auto store = open();
        MappingProfileSnapshot profile = sixRows(store->makeSnapshot());
        profile.projectPath = project;
        store->applySnapshot(profile);
        // Settled first, so that the snapshot handed out is the only other holder of the profile (the save's
        // job shares it as well while it runs).
        ASSERT_TRUE(settled(*store));
        const std::shared_ptr<const MappingProfileSnapshot> shared = store->sharedSnapshot();
        EXPECT_EQ(store->sharedSnapshot(), shared) << "nothing is copied while nothing changes";
        const MappingProfileSnapshot kept = *shared;

        change(*store);
        EXPECT_NE(store->snapshot(), kept) << "the change was made";
        EXPECT_EQ(*shared, kept);
        if (store->projectPath() == project) {
            ASSERT_TRUE(settled(*store));
            EXPECT_EQ(fileProfile(profileName), store->snapshot()) << "saved";
        }
    }
}

TEST_F(MappingStoreTest, ShiftsMoveTheMappedRowsFromAPivot) {
    struct Case {
        const char* name;
        int64_t distance;
        int64_t pivot;
        std::vector<int64_t> rows;
    };
    const Case cases[] = {
        {"down by one from row 3", 1, 3, {1, 2, 4, 6}},
        {"up by one from row 1", -1, 1, {1, 2, 3, 4}}, // rows 1 to 3 keep their places, row 5 goes to 4
        {"by 0", 0, 1, {1, 2, 3, 5}},
        {"pivot 0", 1, 0, {1, 2, 3, 5}},
        {"beyond the last track row", 1024, 1, {1, 2, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = open();
        MappingProfileSnapshot profile = store->makeSnapshot();
        profile.trackIndexToPC = {{1, 1}, {2, 2}, {3, 3}, {5, 5}};
        profile.oscTrackIdentityByIndex->insert_or_assign(9, "identity only");
        store->applySnapshot(profile);
        store->shiftMappings(c.distance, c.pivot);
        EXPECT_EQ(store->allMappedIndices(), c.rows);
        EXPECT_EQ(store->oscTrackIdentity(9), "identity only") << "not a mapped row";
    }
    auto store = open();
    MappingProfileSnapshot profile = store->makeSnapshot();
    profile.trackIndexToPC = {{1, 1}, {2, 2}};
    store->applySnapshot(profile);
    store->shiftMappings(-1, 1);
    EXPECT_EQ(store->trackIndexToPC(), (MappingStore::Table<int64_t>{{1, 1}, {2, 2}}));
}

// Fault: a shift moved a row onto the last row, which could not move on, so that the last row's mapping was
// overwritten and lost.
TEST_F(MappingStoreTest, AShiftNeverMovesARowOntoOneThatKeepsItsPlace) {
    struct Case {
        const char* name;
        int64_t distance;
        int64_t pivot;
        bool withFirst;
        MappingStore::Table<std::string> expected;
    };
    const Case cases[] = {
        {"down against the last row", 1, 1000, false, {{1001, "Early"}, {1023, "Penultimate"}, {1024, "Last"}}},
        {"down with room after a gap", 1, 1, true, {{2, "First"}, {1001, "Early"}, {1023, "Penultimate"}, {1024, "Last"}}},
        {"up against a row before the pivot", -1, 1024, true,
         {{1, "First"}, {1000, "Early"}, {1023, "Penultimate"}, {1024, "Last"}}},
        {"up into a gap", -1, 1000, true, {{1, "First"}, {999, "Early"}, {1022, "Penultimate"}, {1023, "Last"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        auto store = open();
        MappingProfileSnapshot profile = store->makeSnapshot();
        profile.trackIndexToName = {{1000, "Early"}, {1023, "Penultimate"}, {1024, "Last"}};
        profile.trackIndexToPC = {{1000, 5}, {1023, 7}, {1024, 9}};
        if (c.withFirst) profile.trackIndexToName.emplace(1, "First");
        store->applySnapshot(profile);
        store->shiftMappings(c.distance, c.pivot);
        EXPECT_EQ(store->trackIndexToName(), c.expected);
        for (const auto& [row, name] : c.expected) {
            if (name == "Penultimate") {
                EXPECT_EQ(store->pc(row), 7);
            } else if (name == "Last") {
                EXPECT_EQ(store->pc(row), 9);
            }
        }
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(fileProfile(profileName).trackIndexToName, c.expected);
    }
}

// Fault: rows read from a file can hold any 64-bit number, and a shift added the distance to them, which
// overflowed (undefined behaviour) at the ends of the range.
TEST_F(MappingStoreTest, ShiftsLeaveRowsOutsideATrackListInPlaceWithoutOverflow) {
    auto store = open();
    MappingProfileSnapshot profile = store->makeSnapshot();
    profile.trackIndexToPC = {{INT64_MAX, 1}, {INT64_MIN, 2}, {0, 3}, {1025, 4}, {2, 5}};
    store->applySnapshot(profile);
    for (int64_t distance : {INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1, int64_t(1023), int64_t(-2)})
        store->shiftMappings(distance, 1);
    EXPECT_EQ(store->allMappedIndices(), (std::vector<int64_t>{INT64_MIN, 0, 2, 1025, INT64_MAX}));
    EXPECT_EQ(store->pc(INT64_MAX), 1);
    store->shiftMappings(1022, 2);
    EXPECT_EQ(store->pc(1024), 5);
    store->shiftMappings(1, 1);
    EXPECT_EQ(store->pc(1024), 5) << "no row past the last track row";
    EXPECT_EQ(store->pc(1025), 4);
}

// Fault: rows outside a track list were refused on import only; a profile read from disk with row
// 9223372036854775807 made the row arithmetic of a move overflow.
TEST_F(MappingStoreTest, AFileWithRowsOutsideATrackListDoesNotReadAsAProfile) {
    const std::string good = R"({"version":2,"trackIndexToPC":{},"trackIndexToName":{"1":"Flute"},)"
                             R"("trackIndexToChannel":{},"trackIndexToEventType":{},"trackIndexToNote":{}})";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"the largest row", R"({"version":2,"trackIndexToPC":{"9223372036854775807":1},"trackIndexToName":{},)"
                            R"("trackIndexToChannel":{},"trackIndexToEventType":{},"trackIndexToNote":{}})"},
        {"row 0", R"({"version":2,"trackIndexToPC":{},"trackIndexToName":{"0":"Zero"},)"
                  R"("trackIndexToChannel":{},"trackIndexToEventType":{},"trackIndexToNote":{}})"},
        {"an identity at row 1025", R"({"version":2,"trackIndexToPC":{},"trackIndexToName":{},"trackIndexToChannel":{},)"
                                    R"("trackIndexToEventType":{},"trackIndexToNote":{},)"
                                    R"("oscTrackIdentityByIndex":{"1025":"id"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        Files::createFolders(folder);
        put(profileName, c.bytes);
        put(backupName, c.bytes);
        auto store = open();
        EXPECT_EQ(store->recoveryMessage(), openingMessage(at(profileName)));
        EXPECT_TRUE(store->allMappedIndices().empty());
        EXPECT_FALSE(store->canRecoverBackup());
        store->recoverBackup();
        ASSERT_TRUE(settled(*store));
        EXPECT_TRUE(startsWith(store->recoveryMessage().value_or(""), "Recovery failed: "));
        EXPECT_EQ(contents(profileName), c.bytes);

        // Found by a save as well: such a file is not replaced.
        put(profileName, good);
        store = open();
        ASSERT_FALSE(store->recoveryMessage());
        put(profileName, c.bytes);
        store->setName("Oboe", 2);
        ASSERT_TRUE(settled(*store));
        EXPECT_EQ(store->recoveryMessage(), unreadableAtSave);
        EXPECT_EQ(contents(profileName), c.bytes);
    }
}

// Bank links.

TEST_F(MappingStoreTest, LinkingARowTrimsItsTextsAndFillsOnlyWhatTheRowLacks) {
    auto store = open();
    std::vector<OSCBankOrvikMapping> assigned;
    store->onBankAssigned = [&](const OSCBankOrvikMapping& link) {
        assigned.push_back(link);
        // The save was asked before the callback: settled now, the file holds the link.
        EXPECT_TRUE(settled(*store));
        EXPECT_EQ(fileProfile(profileName).oscBankOrvikMappingsByTrackIndex->at(link.trackIndex), link)
            << "saved before the callback";
    };
    store->setOSCBankOrvikMapping({.trackIndex = 7, .bankUUID = " D41F2a9c \n"});
    const OSCBankOrvikMapping first = *store->oscBankOrvikMapping(7);
    EXPECT_EQ(store->name(7), "Track 7");
    EXPECT_EQ(first.trackName, "Track 7");
    EXPECT_EQ(first.bankUUID, "D41F2a9c");
    EXPECT_EQ(first.bankName, "D41F2a9c") << "the identifier stands in for a missing bank name";
    EXPECT_EQ(first.trackIndex, 7);
    EXPECT_EQ(first.updatedAt, clock);
    EXPECT_FALSE(first.trackIdentity || first.groupUUID || first.groupName || first.sectionName ||
                 first.workspaceUUID || first.workspaceName);

    store->setName("Vln", 3);
    store->setOSCBankOrvikMapping({.trackIndex = 3});
    store->setOSCBankOrvikMapping({.trackIndex = 3, .bankUUID = " \t "});
    EXPECT_FALSE(store->oscBankOrvikMapping(3)) << "a blank identifier links nothing";
    EXPECT_EQ(assigned.size(), 1u);

    store->setOSCBankOrvikMapping({.trackIndex = 3, .trackIdentity = "T1", .bankUUID = "A"});
    clock += 1;
    store->setOSCBankOrvikMapping({.trackIndex = 3,
                                   .trackName = "  Violins 1 ",
                                   .trackIdentity = " T3 ",
                                   .bankUUID = "G",
                                   .bankName = " Strings ",
                                   .groupUUID = " ",
                                   .groupName = " Strings ",
                                   .sectionName = "",
                                   .workspaceUUID = " W ",
                                   .workspaceName = " Main "});
    const OSCBankOrvikMapping second = *store->oscBankOrvikMapping(3);
    EXPECT_EQ(store->name(3), "Vln") << "a stored name stays";
    EXPECT_EQ(second.trackName, "Violins 1");
    EXPECT_EQ(store->oscTrackIdentity(3), "T1") << "an identity is never replaced";
    EXPECT_EQ(second.trackIdentity, "T3");
    EXPECT_EQ(second.bankName, "Strings");
    EXPECT_FALSE(second.groupUUID);
    EXPECT_EQ(second.groupName, "Strings");
    EXPECT_FALSE(second.sectionName);
    EXPECT_EQ(second.workspaceUUID, "W");
    EXPECT_EQ(second.workspaceName, "Main");
    EXPECT_EQ(second.updatedAt, clock);
    ASSERT_EQ(assigned.size(), 3u);
    EXPECT_NE(assigned[1].id, assigned[2].id) << "linking again makes a new link";
    EXPECT_EQ(assigned[2], second);
}

TEST_F(MappingStoreTest, UnlinkingKeepsTheRowsNameAndIdentityAndReportsIt) {
    auto store = open();
    std::vector<std::pair<std::string, std::string>> reports;
    store->diagnostic = [&](const std::string& title, const std::string& detail) { reports.emplace_back(title, detail); };
    MappingProfileSnapshot profile = store->makeSnapshot();
    OSCBankOrvikMapping link = linkAt(2, " Horns ", "D41F2A9C");
    link.bankName = "Horns Legato";
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(2, link);
    OSCBankOrvikMapping blank = linkAt(4, " ", "E");
    blank.trackIdentity = " ";
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(4, blank);
    profile.oscTrackIdentityByIndex->insert_or_assign(4, "kept");
    store->applySnapshot(profile);

    store->clearOSCBankOrvikMapping(9);
    EXPECT_TRUE(reports.empty()) << "nothing to unlink";
    store->clearOSCBankOrvikMapping(2);
    EXPECT_FALSE(store->oscBankOrvikMapping(2));
    EXPECT_EQ(store->name(2), "Horns");
    EXPECT_EQ(store->oscTrackIdentity(2), "identity-2");
    EXPECT_EQ(store->allMappedIndices(), (std::vector<int64_t>{2, 4})) << "the row stays mapped";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "iPad bank mapping unlinked");
    EXPECT_EQ(reports[0].second,
              "Track 2 was unlinked from Horns Legato UUID D41F2A9C. Logic track row kept.");
    ASSERT_TRUE(settled(*store));
    EXPECT_FALSE(fileProfile(profileName).oscBankOrvikMappingsByTrackIndex->contains(2));

    store->clearOSCBankOrvikMapping(4);
    EXPECT_EQ(store->name(4), "Track 4");
    EXPECT_EQ(store->oscTrackIdentity(4), "kept");

    store->setOSCBankOrvikMapping({.trackIndex = 5, .trackIdentity = "T5", .bankUUID = "X"});
    store->clearOSCTrackIdentityRegistry();
    EXPECT_TRUE(store->oscTrackIdentityByIndex().empty());
    EXPECT_EQ(store->oscInsertedTrackSerial(), 0);
    EXPECT_EQ(store->oscBankOrvikMapping(5)->trackIdentity, "T5") << "links keep their identities";
    ASSERT_TRUE(settled(*store));
    EXPECT_TRUE(fileProfile(profileName).oscTrackIdentityByIndex->empty());
}

TEST_F(MappingStoreTest, TheFirstRowOfABankStaysRightThroughEveryKindOfLinkChange) {
    // Bank identifiers that are one bank compared trimmed, lower-cased and canonically, and some that are
    // not: composed and decomposed, a Kelvin sign, a text that is not UTF-8.
    const std::vector<std::string> banks = {"Bank-A", " bank-a ", "BANK-B", "Caf\xC3\xA9", "Cafe\xCC\x81",
                                            "\xE2\x84\xAA", "k", "\xFF", "\xFF ", "b"};
    auto literally = [&](const MappingStore& store, const std::string& query) -> std::optional<int64_t> {
        std::string key = UnicodeText::toLowercase(MappingStore::trimmed(query));
        if (key.empty()) return std::nullopt;
        for (const auto& [row, link] : store.oscBankOrvikMappingsByTrackIndex())
            if (UnicodeText::canonicallyEqual(UnicodeText::toLowercase(MappingStore::trimmed(link.bankUUID)), key))
                return row;
        return std::nullopt;
    };
    auto store = open();
    std::mt19937 random(7);
    auto pick = [&](int64_t count) { return int64_t(random() % uint64_t(count)); };
    for (int step = 0; step < 400; ++step) {
        switch (pick(6)) {
        case 0:
        case 1:
        case 2:
            store->setOSCBankOrvikMapping({.trackIndex = 1 + pick(12), .bankUUID = banks[size_t(pick(int64_t(banks.size())))]});
            break;
        case 3:
            store->clearOSCBankOrvikMapping(1 + pick(12));
            break;
        case 4: {
            // Rows moved as a followed edit moves them.
            int64_t shift = 1 + pick(3);
            MappingStore::RowRemap remap;
            for (const auto& [row, link] : store->oscBankOrvikMappingsByTrackIndex())
                if (row > 6) remap[row] = row + shift;
            if (step % 2)
                store->applyIndexRemap(remap);
            else
                store->applyIndexTransaction(remap, {}, [](const auto&, const auto&) { return true; });
            break;
        }
        case 5: {
            MappingProfileSnapshot profile = store->makeSnapshot();
            profile.oscBankOrvikMappingsByTrackIndex->erase(1 + pick(12));
            profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(1 + pick(12), linkAt(1, "Put back", banks[size_t(pick(int64_t(banks.size())))]));
            store->applySnapshot(profile);
            break;
        }
        }
        for (const std::string& query : banks) {
            std::optional<MappingStore::LookupEntry> found = store->firstOSCBankOrvikMapping(query);
            ASSERT_EQ(found ? std::optional<int64_t>(found->trackIndex) : std::nullopt, literally(*store, query))
                << "step " << step << ", bank " << query;
        }
    }
}

TEST_F(MappingStoreTest, FindsTheFirstRowOfABankAndListsLinksWithDisplayNames) {
    auto store = open();
    MappingProfileSnapshot profile = store->makeSnapshot();
    profile.trackIndexToName = {{3, "Vc"}, {5, "Stored five"}};
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(5, linkAt(5, "Link five", "ABC"));
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(3, linkAt(3, "Link three", " abc "));
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(8, linkAt(8, " ", "b"));
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(9, linkAt(9, "Link nine", "\xC3\x84"));
    store->applySnapshot(profile);
    store->applyTrackNamesSnapshot(names({{3, "Cello"}}));

    std::optional<MappingStore::LookupEntry> found = store->firstOSCBankOrvikMapping("  abc \n");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->trackIndex, 3) << "the lowest row wins";
    EXPECT_EQ(found->trackName, "Cello") << "the captured name before the stored one";
    EXPECT_EQ(found->mapping.trackName, "Link three");
    EXPECT_EQ(store->oscBankOrvikMapping(std::string_view("\xC3\xA4"))->trackIndex, 9) << "lower case beyond ASCII";
    EXPECT_FALSE(store->firstOSCBankOrvikMapping(" "));
    EXPECT_FALSE(store->firstOSCBankOrvikMapping("ab"));

    std::vector<std::pair<int64_t, std::string>> listed;
    for (const MappingStore::LookupEntry& entry : store->allOSCBankOrvikMappingsForLookup())
        listed.emplace_back(entry.trackIndex, entry.trackName);
    EXPECT_EQ(listed, (std::vector<std::pair<int64_t, std::string>>{
                          {3, "Cello"}, {5, "Stored five"}, {8, "Track 8"}, {9, "Link nine"}}));
    EXPECT_EQ(store->projectFilterBankIDs(), (std::vector<std::string>{" abc ", "ABC", "b", "\xC3\x84"}));

    profile.oscBankOrvikMappingsByTrackIndex->clear();
    for (auto [row, bank] : {std::pair<int64_t, std::string>{1, "b"}, {2, "A"}, {3, "b"},
                             {4, "e\xCC\x81"}, {5, "\xC3\xA9"}})
        profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(row, linkAt(row, "x", bank));
    store->applySnapshot(profile);
    EXPECT_EQ(store->projectFilterBankIDs(), (std::vector<std::string>{"A", "b", "e\xCC\x81"}))
        << "each once, canonically equivalent identifiers too";
}

TEST_F(MappingStoreTest, ASaveWaitsForTheDiskOnceForTheProfileAndNotForItsBackup) {
    // Fault: every save synced the backup as well as the profile, twice the wait of a durable profile.
    std::vector<fs::path> synced;
    std::vector<fs::path> unsynced;
    MappingStore::Services counted = services();
    counted.files.writeTemporary = [&synced](const fs::path& path, std::string_view bytes) {
        synced.push_back(path.filename());
        return Files::writeTemporary(path, bytes);
    };
    counted.files.writeBackup = [&unsynced](const fs::path& path, std::string_view bytes) {
        unsynced.push_back(path.filename());
        Files::writeAtomicallyUnsynced(path, bytes);
    };
    counted.files.linkBackup = {};
    MappingStore store(folder, "Profile.json", counted);
    store.setName("Violins", 1);
    ASSERT_TRUE(settled(store));
    std::string first = contents("Profile.json");
    synced.clear();
    unsynced.clear();
    store.setName("Violas", 2);
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(synced, (std::vector<fs::path>{"Profile.json"}));
    EXPECT_EQ(unsynced, (std::vector<fs::path>{"Profile.json.backup"}));
    EXPECT_EQ(contents("Profile.json.backup"), first);
    EXPECT_TRUE(store.canRecoverBackup());
}

TEST_F(MappingStoreTest, TheBackupIsTheProfileFileUnderASecondNameUnlessNoLinkCanBeMade) {
    // Each save's backup holds the profile's previous bytes, whether linked or written out.
    for (bool linkFails : {false, true}) {
        SCOPED_TRACE(linkFails ? "a file system without links" : "links");
        fs::remove_all(folder);
        Files::createFolders(folder);
        std::vector<fs::path> linked;
        std::vector<fs::path> written;
        MappingStore::Services services = this->services();
        services.files.writeBackup = [&written](const fs::path& path, std::string_view bytes) {
            written.push_back(path.filename());
            Files::writeAtomicallyUnsynced(path, bytes);
        };
        services.files.linkBackup = [&](const fs::path& file, const fs::path& backup) {
            if (linkFails) throw Files::Error("Could not write " + Files::utf8FromPath(backup) + ": not supported");
            linked.push_back(file.filename());
            Files::linkAtomically(file, backup);
        };
        MappingStore store(folder, "Profile.json", services);
        ASSERT_TRUE(settled(store));
        std::vector<std::string> saved{contents("Profile.json")};
        for (const char* name : {"Violins", "Violas", "Cellos"}) {
            store.setName(name, 1);
            ASSERT_TRUE(settled(store));
            EXPECT_EQ(contents("Profile.json.backup"), saved.back()) << name;
            saved.push_back(contents("Profile.json"));
            EXPECT_EQ(fileProfile("Profile.json").trackIndexToName.at(1), name);
        }
        EXPECT_EQ(linked.size(), linkFails ? 0u : 4u); // the first backup too, beside the new file
        EXPECT_EQ(written.size(), linkFails ? 4u : 0u);
        EXPECT_TRUE(store.canRecoverBackup());
        store.recoverBackup();
        ASSERT_TRUE(settled(store));
        EXPECT_EQ(store.name(1), "Violas");
        EXPECT_FALSE(store.recoveryMessage());
        EXPECT_EQ(fileProfile("Profile.json").trackIndexToName.at(1), "Violas");
    }
}

TEST_F(MappingStoreTest, ByDefaultTheBackupIsLinkedBetweenTheSyncedWriteAndTheRename) {
    MappingStore plain(folder, "Plain.json");
    plain.setName("Violins", 1);
    ASSERT_TRUE(settled(plain));
    std::string first = contents("Plain.json");
    plain.setName("Violas", 1);
    ASSERT_TRUE(settled(plain));
    EXPECT_EQ(contents("Plain.json.backup"), first);
    EXPECT_EQ(fs::hard_link_count(at("Plain.json.backup")), 1u) << "the backup still shares the profile's file";

    // The backup is made after the new bytes are on the disk and before they take the profile's name, so
    // that a failed write leaves both files as they were and a kill leaves the backup one save behind.
    std::vector<std::string> steps;
    MappingStore::Services watched = services();
    MappingStore::FileAccess& files = watched.files;
    files = MappingStore::FileAccess{};
    files.writeTemporary = [&steps, write = files.writeTemporary](const fs::path& path, std::string_view bytes) {
        steps.push_back("temporary " + Files::utf8FromPath(path.filename()));
        return write(path, bytes);
    };
    files.linkBackup = [&steps, link = files.linkBackup](const fs::path& file, const fs::path& backup) {
        steps.push_back("link " + Files::utf8FromPath(backup.filename()));
        link(file, backup);
    };
    files.putInPlace = [&steps, put = files.putInPlace](const fs::path& temporary, const fs::path& path) {
        steps.push_back("in place " + Files::utf8FromPath(path.filename()));
        put(temporary, path);
    };
    MappingStore store(folder, "Seen.json", watched);
    ASSERT_TRUE(settled(store));
    steps.clear();
    store.setName("Violins", 1);
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(steps, (std::vector<std::string>{"temporary Seen.json", "link Seen.json.backup", "in place Seen.json"}));
}

TEST_F(MappingStoreTest, EveryRowOfEveryTableIsMappedOnceInAscendingOrder) {
    auto store = open();
    MappingProfileSnapshot profile = store->makeSnapshot();
    profile.trackIndexToPC = {{7, 1}, {2, 5}};
    profile.trackIndexToNote = {{9, 60}};
    profile.trackIndexToChannel = {{2, 3}, {11, 4}};
    profile.trackIndexToEventType = {{12, MappingEventType::note}};
    profile.trackIndexToName = {{1, "Flute"}, {7, "Oboe"}};
    profile.oscBankOrvikMappingsByTrackIndex = {{{1024, linkAt(1024, "Tuba", "B")}, {3, linkAt(3, "Horn", "A")}}};
    store->applySnapshot(profile);
    EXPECT_EQ(store->allMappedIndices(), (std::vector<int64_t>{1, 2, 3, 7, 9, 11, 12, 1024}));
}

} // namespace MappingStoreTestFile

namespace MappingStoreTestFile {

// Saves in the background run one job at a time: changes made while a job runs wait for the next, which
// takes the profile as it is then (the latest wins), and the file holds a change only once pollSave says
// that no job runs. A held gate keeps the first job from ending while the changes are made.
TEST_F(MappingStoreTest, BackgroundSavesRunOneJobAtATimeAndTheLatestProfileWins) {
    std::mutex gate;
    std::vector<std::string> savedNames;
    MappingStore::Services gated = services();
    gated.files = watchedFiles([&](const fs::path& path, std::string_view bytes) {
        std::lock_guard wait(gate);
        MappingProfileSnapshot saved = MappingProfileSnapshot::decode(bytes);
        if (path.filename() == "Profile.json" && saved.trackIndexToName.contains(1))
            savedNames.push_back(saved.trackIndexToName.at(1));
    });
    MappingStore store(folder, "Profile.json", gated);
    store.setName("Violins", 1);
    ASSERT_TRUE(settled(store));
    savedNames.clear();
    const std::string first = contents("Profile.json");
    std::unique_lock held(gate);
    for (const char* name : {"Violas", "Cellos", "Basses"})
        store.setName(name, 1);
    EXPECT_TRUE(store.saving());
    EXPECT_FALSE(store.pollSave());
    EXPECT_EQ(contents("Profile.json"), first) << "the job ended while its gate was held";
    held.unlock();
    EXPECT_TRUE(settled(store));
    EXPECT_FALSE(store.saving());
    EXPECT_EQ(savedNames, (std::vector<std::string>{"Violas", "Basses"}));
    EXPECT_EQ(fileProfile("Profile.json").trackIndexToName.at(1), "Basses");
    EXPECT_EQ(fileProfile("Profile.json.backup").trackIndexToName.at(1), "Violas");
    EXPECT_FALSE(store.recoveryMessage());
}

// A background save that fails is reported once its end is taken, as a failed save is: the recovery
// message and one line in the log.
TEST_F(MappingStoreTest, AFailedBackgroundSaveIsReportedWhenItsEndIsTaken) {
    MappingStore store(folder, "Profile.json", services());
    store.setName("Violins", 1);
    ASSERT_TRUE(settled(store));
    failingWrite = folder / "Profile.json";
    store.setName("Violas", 1);
    EXPECT_TRUE(settled(store));
    ASSERT_TRUE(store.recoveryMessage());
    EXPECT_TRUE(store.recoveryMessage()->starts_with("Mappings could not be saved: Could not write ")) << *store.recoveryMessage();
    EXPECT_EQ(logLines.size(), 1u);
    EXPECT_EQ(fileProfile("Profile.json").trackIndexToName.at(1), "Violins");
}

// Each change given to save() has a number, and its outcome is known once the job that took it has ended:
// a failure counts for every change from its job's first on, until a recovery, as the recovery message stands
// that long; a change while saving is blocked is never saved.
TEST_F(MappingStoreTest, EachChangesSaveOutcomeIsKnownOnceItsJobHasEnded) {
    using Outcome = MappingStore::SaveOutcome;
    MappingStore store(folder, "Profile.json", services());
    ASSERT_TRUE(settled(store));
    auto change = [&store](const char* name) {
        store.setName(name, 1);
        return store.lastChange();
    };
    const uint64_t saved = change("Violins");
    EXPECT_EQ(store.saveOutcome(saved), Outcome::pending) << "its end is not taken yet";
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(store.saveOutcome(saved), Outcome::saved);

    failingWrite = folder / "Profile.json";
    const uint64_t failed = change("Violas");
    ASSERT_TRUE(settled(store));
    failingWrite.clear();
    const uint64_t afterFailure = change("Cellos");
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(store.failedSaves(), 1u);
    EXPECT_EQ(fileProfile("Profile.json").trackIndexToName.at(1), "Cellos");
    EXPECT_EQ(store.saveOutcome(saved), Outcome::saved);
    EXPECT_EQ(store.saveOutcome(failed), Outcome::failed);
    EXPECT_EQ(store.saveOutcome(afterFailure), Outcome::failed) << "saved while the recovery message stands";

    store.recoverBackup();
    ASSERT_TRUE(settled(store));
    ASSERT_FALSE(store.recoveryMessage());
    const uint64_t recovered = change("Basses");
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(store.saveOutcome(recovered), Outcome::saved);
    EXPECT_EQ(store.saveOutcome(failed), Outcome::failed) << "a recovery does not make an earlier failure a save";

    put("Profile.json", "{spoilt");
    const uint64_t unreadable = change("Harps");
    const uint64_t blocked = change("Flutes");
    ASSERT_TRUE(settled(store));
    ASSERT_TRUE(store.blockedLoadURL());
    EXPECT_EQ(store.saveOutcome(unreadable), Outcome::failed);
    EXPECT_EQ(store.saveOutcome(blocked), Outcome::failed);
    EXPECT_EQ(store.saveOutcome(change("Oboes")), Outcome::failed);
    EXPECT_EQ(store.failedSaves(), 2u);
}

// A profile put in place whose folder cannot be opened to sync the new name holds the new profile: the save
// stands, and is reported (a log line each time, the diagnostic once for a run of them).
TEST_F(MappingStoreTest, ASaveWhoseNewNameCannotBeMadeDurableStandsAndIsReported) {
    bool durable = true;
    MappingStore::Services services = this->services();
    services.files.putInPlace = [&durable](const fs::path& temporary, const fs::path& file) {
        Files::putInPlace(temporary, file);
        if (!durable) throw Files::NotDurable("Could not write " + Files::utf8FromPath(file) + ": Permission denied");
    };
    MappingStore store(folder, "Profile.json", services);
    ASSERT_TRUE(settled(store));
    std::vector<std::string> reports;
    store.diagnostic = [&reports](const std::string& title, const std::string&) { reports.push_back(title); };
    logLines.clear();
    durable = false;
    store.setName("Violins", 1);
    ASSERT_TRUE(settled(store));
    store.setName("Violas", 1);
    ASSERT_TRUE(settled(store));
    EXPECT_FALSE(store.recoveryMessage());
    EXPECT_EQ(store.failedSaves(), 0u);
    EXPECT_EQ(fileProfile("Profile.json").trackIndexToName.at(1), "Violas");
    EXPECT_EQ(fileProfile("Profile.json.backup").trackIndexToName.at(1), "Violins");
    EXPECT_EQ(reports, (std::vector<std::string>{"Mappings saved without a folder sync"}));
    ASSERT_EQ(logLines.size(), 2u);
    EXPECT_TRUE(logLines[0].starts_with("[MappingStore] Saved, but the new file may not last a crash: Could not write "))
        << logLines[0];
    // Reported again once a save has been durable in between.
    durable = true;
    store.setName("Cellos", 1);
    ASSERT_TRUE(settled(store));
    durable = false;
    store.setName("Basses", 1);
    ASSERT_TRUE(settled(store));
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_FALSE(store.recoveryMessage());
}

} // namespace MappingStoreTestFile
