// The setup helper started for real by the Windows MIDI family, under Wine: a small fixture program
// (Tests/Support/SetupHelperFixture.cpp) is copied as OrvikNativeMidi.exe into a folder whose path holds
// spaces, and the family runs with this machine's calls except two. The program's own path points into
// that folder. For the helper that hangs, the 15 s wait ends as soon as the helper is seen running, as if
// the time had passed, so the case costs a process start instead of 15 s; the helper is still terminated
// and waited for for real.
#include "MIDIPorts.hpp"
#include "win32/MIDI.hpp"

#include "ow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* helperFailed =
    "Native MIDI setup failed or timed out. Quit loopMIDI to avoid duplicate Quill-Weave port "
    "names. Requires Windows 11 25H2+ and Microsoft's MIDI loopback component.";

// What one run sees; the seams below are plain functions, so they reach it through this pointer.
struct HelperRun {
    fs::path folder;          // where the helper lies, and the program "is"
    bool hangs = false;       // end the 15 s wait once the helper is running
    HANDLE process = nullptr; // our own handle of the helper's process, kept after the layer closed its
    std::vector<DWORD> waits; // the waits the layer asked for, in milliseconds
};
HelperRun* run = nullptr;

fs::path testProgram() {
    std::vector<wchar_t> path(32768);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    return fs::path(std::wstring(path.data(), length));
}

DWORD WINAPI programInFolder(HMODULE module, LPWSTR buffer, DWORD capacity) {
    std::wstring program = (run->folder / L"OrvikConnection.exe").wstring();
    if (module != nullptr || program.size() >= capacity) return 0;
    program.copy(buffer, program.size());
    buffer[program.size()] = 0;
    return DWORD(program.size());
}

BOOL WINAPI startAndKeepHandle(LPCWSTR application, LPWSTR commandLine,
                               LPSECURITY_ATTRIBUTES processAttributes,
                               LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
                               LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                               LPPROCESS_INFORMATION process) {
    if (!CreateProcessW(application, commandLine, processAttributes, threadAttributes, inherit, flags,
                        environment, folder, startup, process))
        return FALSE;
    DuplicateHandle(GetCurrentProcess(), process->hProcess, GetCurrentProcess(), &run->process, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return TRUE;
}

DWORD WINAPI waitForHelper(HANDLE process, DWORD waitMs) {
    run->waits.push_back(waitMs);
    if (run->hangs && waitMs == ow::MIDIPorts::helperWaitMs) {
        // Running once it has written what it saw; a loaded machine may take a while to start it.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(run->folder / L"launch.txt") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return WaitForSingleObject(process, 0);
    }
    return WaitForSingleObject(process, waitMs);
}

std::wstring readLaunch(const fs::path& folder) {
    std::ifstream in(folder / L"launch.txt", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

class MIDIWin32Helper : public testing::Test {
protected:
    void SetUp() override {
        run = &run_;
        calls_ = ow::machineMIDI();
        ASSERT_TRUE(calls_.complete()) << "WinMM is missing";
        calls_.moduleFileName = &programInFolder;
        calls_.createProcess = &startAndKeepHandle;
        calls_.waitForProcess = &waitForHelper;
        ow::useMIDI(&calls_);
        ow::MIDIPorts::ensured = false;
    }
    void TearDown() override {
        if (run_.process != nullptr) {
            TerminateProcess(run_.process, 1);
            CloseHandle(run_.process);
        }
        ow::useMIDI(nullptr);
        run = nullptr;
    }

    // A folder of its own for each case, with the helper and its mode in it.
    void placeHelper(const std::wstring& name, const std::string& mode) {
        run_.folder = testProgram().parent_path() / L"setup helper runs" / name;
        fs::remove_all(run_.folder);
        fs::create_directories(run_.folder);
        fs::copy_file(testProgram().parent_path() / L"SetupHelperFixture.exe",
                      run_.folder / L"OrvikNativeMidi.exe");
        std::ofstream(run_.folder / L"mode.txt", std::ios::binary) << mode;
    }

    DWORD helperExitCode() {
        DWORD code = STILL_ACTIVE;
        if (run_.process == nullptr || WaitForSingleObject(run_.process, 0) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(run_.process, &code))
            return STILL_ACTIVE;
        return code;
    }

    HelperRun run_;
    ow::MIDISystem calls_;
};

} // namespace

TEST_F(MIDIWin32Helper, RunsFromTheProgramsFolderAndItsExitCodeDecides) {
    struct Row {
        const wchar_t* folder;
        const char* mode;
        bool hangs;
        bool opens;
        std::vector<DWORD> waits;
        DWORD exitCode;
    };
    const Row rows[] = {
        {L"exit 0", "exit 0", false, true, {15000}, 0},
        {L"exit 2", "exit 2", false, false, {15000}, 2},
        // Terminated with exit code 1 after the 15 s, then given 1 s to end.
        {L"hangs past the wait", "hang", true, false, {15000, 1000}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fs::path(row.folder).string());
        run_ = HelperRun();
        run_.hangs = row.hangs;
        ow::MIDIPorts::ensured = false;
        placeHelper(row.folder, row.mode);

        void* session = ow_midi_open(nullptr, nullptr, nullptr);
        if (row.opens) {
            ASSERT_NE(session, nullptr) << ow_last_error();
            EXPECT_EQ(ow_midi_close(session), 1);
        } else {
            EXPECT_EQ(session, nullptr);
            EXPECT_STREQ(ow_last_error(), helperFailed);
        }
        EXPECT_EQ(run_.waits, row.waits);
        EXPECT_EQ(helperExitCode(), row.exitCode);

        // One argument, the quoted path, and the program's folder as working folder (which Windows
        // reports without its trailing separator).
        std::wstring helper = (run_.folder / L"OrvikNativeMidi.exe").wstring();
        std::wstring launch = readLaunch(run_.folder);
        if (!launch.empty() && launch.back() == L'\\') launch.pop_back();
        EXPECT_TRUE(launch == L"\"" + helper + L"\"\n" + run_.folder.wstring()) << fs::path(launch).string();
        CloseHandle(run_.process);
        run_.process = nullptr;
    }
}
