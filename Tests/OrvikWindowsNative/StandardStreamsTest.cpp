// The process's standard streams: the console code page a program sets for its UTF-8 output. The tests
// run with standard output redirected (a pipe or a file under CTest, on Wine too), which must stay as it
// is; on Windows fake console calls stand in for the console a user runs the probe from.
#include "StandardStreams.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "win32/ConsoleCalls.hpp"

#include <windows.h>

#include <optional>
#endif

namespace StandardStreamsTestFile {

TEST(StandardStreams, RedirectedOutputKeepsItsCodePage) {
#ifdef _WIN32
    const UINT before = GetConsoleOutputCP();
    EXPECT_FALSE(StandardStreams::showUtf8OnConsole());
    EXPECT_EQ(GetConsoleOutputCP(), before);
#else
    EXPECT_FALSE(StandardStreams::showUtf8OnConsole());
#endif
}

#ifdef _WIN32
namespace {

// What the fake console calls answer, and the code page last set through them.
HANDLE fakeOutput = nullptr;
BOOL fakeIsConsole = FALSE;
BOOL fakeSetResult = TRUE;
std::optional<UINT> fakeCodePage;

HANDLE WINAPI fakeStandardHandle(DWORD which) {
    return which == STD_OUTPUT_HANDLE ? fakeOutput : nullptr;
}

BOOL WINAPI fakeConsoleMode(HANDLE handle, LPDWORD mode) {
    *mode = 3;
    return handle == fakeOutput && fakeIsConsole;
}

BOOL WINAPI fakeSetOutputCodePage(UINT codePage) {
    fakeCodePage = codePage;
    return fakeSetResult;
}

} // namespace

TEST(StandardStreams, OnlyAConsoleIsSetToUtf8) {
    struct Row {
        const char* name;
        HANDLE output;
        BOOL console;
        BOOL setResult;
        bool shown;
        std::optional<UINT> codePage;
    } rows[] = {
        {"a console", reinterpret_cast<HANDLE>(0x24), TRUE, TRUE, true, CP_UTF8},
        {"a console that refuses the code page", reinterpret_cast<HANDLE>(0x24), TRUE, FALSE, false, CP_UTF8},
        {"a pipe or a file", reinterpret_cast<HANDLE>(0x24), FALSE, TRUE, false, std::nullopt},
        {"no standard output", nullptr, TRUE, TRUE, false, std::nullopt},
        {"an invalid standard output", INVALID_HANDLE_VALUE, TRUE, TRUE, false, std::nullopt},
    };
    const ow::ConsoleCalls calls{fakeStandardHandle, fakeConsoleMode, fakeSetOutputCodePage};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fakeOutput = row.output;
        fakeIsConsole = row.console;
        fakeSetResult = row.setResult;
        fakeCodePage.reset();
        EXPECT_EQ(ow::showUtf8OnConsole(calls), row.shown);
        EXPECT_EQ(fakeCodePage, row.codePage);
    }
}
#endif

} // namespace StandardStreamsTestFile
