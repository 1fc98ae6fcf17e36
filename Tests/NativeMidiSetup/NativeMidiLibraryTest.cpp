// The library's three exports as the setup helper sees them: the built library, loaded at run time from
// beside this program. On Linux its stand-in keeps the ports as the MIDI stand-in's port entries; on
// Windows the real half runs, which under Wine finds Windows 10 (the test prefix gives this program that
// version): MidiServicesTest drives it on Windows 11 against a Windows MIDI Services of its own.
#include "OrvikNativeMidi.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The pointer types come from the header's declarations, so a changed signature there changes the
// calls here too. A pointer stays null when the library or its name was not found.
struct Exports {
    decltype(&on_ensure) ensure = nullptr;
    decltype(&on_error) error = nullptr;
    decltype(&on_list) list = nullptr;
};

// Casting through void(*)() keeps the compiler from comparing the two function types.
template <typename Function> void bind(void (*raw)(), Function& slot) {
    // Nothing checks the cast: the exported function must really have the signature declared in
    // the header. A null symbol stays null.
    slot = reinterpret_cast<Function>(raw);
}

// Loaded once and kept for the life of the process, as the setup helper would.
const Exports& exports() {
    // The static runs this lambda once, even if several threads ask at the same time. A failed
    // load is kept as well, so later tests see the same null pointers.
    static const Exports loaded = [] {
        Exports e;
#ifdef _WIN32
        // GetModuleFileNameW returns the length without the terminator, so the second resize cuts
        // the buffer down to the path itself.
        std::wstring self(32768, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        HMODULE module =
            LoadLibraryW((fs::path(self).parent_path() / ORVIK_NATIVE_MIDI_FILE).wstring().c_str());
        if (module == nullptr) return e;
        auto symbol = [&](const char* name) {
            return reinterpret_cast<void (*)()>(GetProcAddress(module, name));
        };
#else
        const fs::path self = fs::read_symlink("/proc/self/exe");
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL
        // keeps the library's names from serving other loaded modules.
        void* module = dlopen((self.parent_path() / ORVIK_NATIVE_MIDI_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) return e;
        auto symbol = [&](const char* name) { return reinterpret_cast<void (*)()>(dlsym(module, name)); };
#endif
        bind(symbol("on_ensure"), e.ensure);
        bind(symbol("on_error"), e.error);
        bind(symbol("on_list"), e.list);
        return e;
    }();
    return loaded;
}

// Runs work on a thread that has made no library call yet. The join comes before the result is
// read, so no lock is needed. Result must be default-constructible, and an exception leaving work
// would end the process.
template <typename Result> Result onNewThread(const std::function<Result()>& work) {
    Result result{};
    std::thread thread([&] { result = work(); });
    thread.join();
    return result;
}

// Asks on the calling thread, which matters because the text is kept per thread. The std::string
// holds a copy that later library calls cannot change.
std::string errorText() {
    return exports().error();
}

// A fatal failure in SetUp keeps the test body from running, so the tests call the three pointers
// without checking them.
class NativeMidiLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(exports().ensure, nullptr) << "on_ensure is not exported under its plain name";
        ASSERT_NE(exports().error, nullptr) << "on_error is not exported under its plain name";
        ASSERT_NE(exports().list, nullptr) << "on_list is not exported under its plain name";
    }
};

#ifdef _WIN32

std::optional<uint32_t> windowsBuild() {
    using GetVersion = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    // Looked up by name at run time; ntdll is already loaded in every Windows process, so
    // GetModuleHandleW is enough.
    auto getVersion = reinterpret_cast<GetVersion>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    RTL_OSVERSIONINFOW info{};
    // RtlGetVersion expects the structure's size to be filled in before the call.
    info.dwOSVersionInfoSize = sizeof info;
    if (getVersion == nullptr || getVersion(&info) < 0) return std::nullopt;
    return info.dwBuildNumber;
}

// The version check is the one step of on_ensure that fails here without Windows MIDI Services.
std::optional<std::string> causeFailure() {
    // From build 26200 on, on_ensure is not called, since it could go on to change real ports. A
    // lower build, say 22631, or a failed query must be refused.
    std::optional<uint32_t> build = windowsBuild();
    if (build && *build >= 26200) return std::nullopt;
    EXPECT_EQ(exports().ensure(), 0);
    return "Native MIDI requires Windows 11 25H2 or newer";
}

TEST_F(NativeMidiLibraryTest, EnsureRefusesABuildBefore25H2) {
    std::optional<uint32_t> build = windowsBuild();
    ASSERT_TRUE(build.has_value());
    if (*build >= 26200)
        GTEST_SKIP() << "Windows build " << *build << " is new enough; its MIDI services decide";
    EXPECT_EQ(exports().ensure(), 0);
    EXPECT_EQ(errorText(), "Native MIDI requires Windows 11 25H2 or newer");
}

#else

// The stand-in folder of one test, in the build's work folder.
class StandInTest : public NativeMidiLibraryTest {
protected:
    // The base check goes first. Wiping the folder drops entries left by an earlier run, and the
    // final 1 in setenv replaces the folder of the test before.
    void SetUp() override {
        NativeMidiLibraryTest::SetUp();
        folder = fs::path(ORVIK_TEST_WORK_DIR) / "native-midi-setup" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(ports());
        setenv("ORVIK_STANDIN_DIR", folder.c_str(), 1);
    }

    fs::path ports() const { return folder / "midi" / "ports"; }

    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the next library call. The parent folder must already exist.
    void writeFile(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    // A file that cannot be opened reads as an empty string.
    std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Directory order is unspecified; sorting lets the tests compare with fixed lists.
    std::vector<std::string> keys() {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(ports()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    // Runs on_list with standard output sent to a file; returns what it wrote.
    std::string list(int32_t& result) {
        // The file lies outside ports(), so keys() never counts it as an entry.
        const fs::path file = folder / "stdout.txt";
        // Text the test program has already buffered must go out first, or it would end up in the
        // captured file.
        std::fflush(stdout);
        // The duplicate remembers the real standard output while descriptor 1 points at the file.
        int saved = dup(1);
        int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(target, 1);
        close(target);
        result = exports().list();
        // Flushing before descriptor 1 is restored sends text still in the C buffer to the file
        // and not to the console.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return readFile(file);
    }

    fs::path folder;
};

std::optional<std::string> causeFailure() {
    // Takes the folder from the environment because ErrorTextBelongsToItsThread, which has no
    // StandInTest members, calls it too. The variable must be set and the midi folder must exist.
    // The settings stay in force until the file is removed or rewritten.
    std::ofstream(fs::path(std::getenv("ORVIK_STANDIN_DIR")) / "midi" / "services") << "build 26199\n";
    EXPECT_EQ(exports().ensure(), 0);
    return "Native MIDI requires Windows 11 25H2 or newer";
}

TEST_F(StandInTest, PlatformChecksFailWithTheirTexts) {
    struct Row {
        const char* settings;
        const char* text;
    };
    // Each row replaces the settings file, so the rows do not add up. 26199 is one below the
    // accepted build, and a build that is no number is refused likewise. The last row passes the
    // version check with 26200 and so reaches the loopback check.
    for (const Row& row :
         {Row{"build 26199\n", "Native MIDI requires Windows 11 25H2 or newer"},
          Row{"build 25H2\n", "Native MIDI requires Windows 11 25H2 or newer"},
          Row{"api off\n", "Windows MIDI Services is unavailable or in legacy mode"},
          Row{"build 26200\nloopback off\n", "Microsoft MIDI 1.0 loopback component is not installed"}}) {
        SCOPED_TRACE(row.settings);
        writeFile(folder / "midi" / "services", row.settings);
        EXPECT_EQ(exports().ensure(), 0);
        EXPECT_EQ(errorText(), row.text);
        EXPECT_TRUE(keys().empty());
    }
}

// The indexes into made rely on the sorted order of keys(): commands, feedback, performance.
TEST_F(StandInTest, EnsureMakesThePortEntriesOnceAndListShowsThem) {
    ASSERT_EQ(exports().ensure(), 1);
    const std::vector<std::string> made = {"loopback-quillweave-orvik-commands-v1",
                                           "loopback-quillweave-orvik-feedback-v1",
                                           "loopback-quillweave-orvik-performance-v1"};
    ASSERT_EQ(keys(), made);
    EXPECT_EQ(readFile(ports() / made[0]), "Quill-Weave Orvik Commands");
    EXPECT_EQ(readFile(ports() / made[1]), "Quill-Weave Orvik Feedback");
    EXPECT_EQ(readFile(ports() / made[2]), "Quill-Weave MIDI");

    // A second run keeps the entries as they are.
    struct stat before {};
    // A removed and recreated entry would have the same content, so the inode number is compared
    // instead.
    ASSERT_EQ(stat((ports() / made[1]).c_str(), &before), 0);
    ASSERT_EQ(exports().ensure(), 1);
    struct stat after {};
    ASSERT_EQ(stat((ports() / made[1]).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Every basic-loopback endpoint is listed, another provider's port is not.
    writeFile(ports() / "loopback-someone-else", "Other App | Port");
    writeFile(ports() / "loopmidi", "loopMIDI Port");
    // Starting from -1 proves that the 1 checked below came from on_list.
    int32_t result = -1;
    // A line holds name, endpoint id and unique identifier, the last being the key without
    // "loopback-". The name is written unescaped: "Other App | Port" brings its own separator
    // along.
    EXPECT_EQ(list(result), "Quill-Weave Orvik Commands | standin:loopback-quillweave-orvik-commands-v1 | "
                            "quillweave-orvik-commands-v1\n"
                            "Quill-Weave Orvik Feedback | standin:loopback-quillweave-orvik-feedback-v1 | "
                            "quillweave-orvik-feedback-v1\n"
                            "Quill-Weave MIDI | standin:loopback-quillweave-orvik-performance-v1 | "
                            "quillweave-orvik-performance-v1\n"
                            "Other App | Port | standin:loopback-someone-else | someone-else\n");
    EXPECT_EQ(result, 1);
}

// An empty listing still counts as success: the result is 1.
TEST_F(StandInTest, ListWithoutEndpointsWritesNothing) {
    writeFile(ports() / "loopmidi", "loopMIDI Port");
    int32_t result = -1;
    EXPECT_EQ(list(result), "");
    EXPECT_EQ(result, 1);
}

// The key is right and only the name is old. Three entries at the end mean that the drifted one
// was replaced, not doubled, and the two missing ones were added.
TEST_F(StandInTest, DriftedNameIsMigrated) {
    writeFile(ports() / "loopback-quillweave-orvik-commands-v1", "Orvik Commands");
    ASSERT_EQ(exports().ensure(), 1) << errorText();
    EXPECT_EQ(readFile(ports() / "loopback-quillweave-orvik-commands-v1"), "Quill-Weave Orvik Commands");
    EXPECT_EQ(keys().size(), 3u);
}

// "performance" holds one of the wanted names under a key without the loopback prefix. Without
// that conflict, the commands entry would be renamed and a feedback entry made; both checks at the
// end show neither happened.
TEST_F(StandInTest, PortsOfAnotherProviderBlockEveryChange) {
    // As the earlier setup helper stand-in (or loopMIDI) leaves them.
    writeFile(ports() / "performance", "Quill-Weave MIDI");
    writeFile(ports() / "loopback-quillweave-orvik-commands-v1", "Orvik Commands");
    EXPECT_EQ(exports().ensure(), 0);
    EXPECT_EQ(
        errorText(),
        "Another MIDI provider is using the Quill-Weave port names. Quit loopMIDI before using native MIDI.");
    EXPECT_EQ(keys(), (std::vector<std::string>{"loopback-quillweave-orvik-commands-v1", "performance"}));
    EXPECT_EQ(readFile(ports() / "loopback-quillweave-orvik-commands-v1"), "Orvik Commands");
}

// A success does not clear the text, so a caller has to go by the result of on_ensure and not by
// whether on_error is empty.
TEST_F(StandInTest, FailureTextOutlivesALaterSuccess) {
    ASSERT_TRUE(causeFailure().has_value());
    fs::remove(folder / "midi" / "services");
    EXPECT_EQ(exports().ensure(), 1);
    EXPECT_EQ(errorText(), "Native MIDI requires Windows 11 25H2 or newer");
}

#endif

TEST_F(NativeMidiLibraryTest, ErrorTextBelongsToItsThread) {
#ifndef _WIN32
    // This test runs on the plain fixture on both platforms, so it prepares its own folder,
    // including the midi folder causeFailure writes to.
    const fs::path folder = fs::path(ORVIK_TEST_WORK_DIR) / "native-midi-setup" / "per-thread";
    fs::remove_all(folder);
    fs::create_directories(folder / "midi" / "ports");
    setenv("ORVIK_STANDIN_DIR", folder.c_str(), 1);
#endif
    // Asked on a new thread because this one may still hold the text of an earlier test.
    EXPECT_EQ(onNewThread<std::string>(errorText), "");
    std::optional<std::string> expected = causeFailure();
    if (!expected) GTEST_SKIP() << "nothing fails on this Windows without changing its ports";
    EXPECT_EQ(errorText(), *expected);
    EXPECT_EQ(onNewThread<std::string>(errorText), "");
    // The failure still applies, so a second thread gets a text of its own. "succeeded" makes an
    // unexpected success readable in the test output.
    EXPECT_EQ(onNewThread<std::string>([] { return exports().ensure() == 0 ? errorText() : "succeeded"; }),
              *expected);
    // The other thread's failure and end have left this thread's text in place.
    EXPECT_EQ(errorText(), *expected);
}

} // namespace
