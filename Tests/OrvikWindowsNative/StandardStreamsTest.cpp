// The process's standard streams: the console code page a program sets for its UTF-8 output and gives
// back as it ends. The tests run with standard output redirected (a pipe or a file under CTest, on Wine
// too), which must stay as it is; on Windows fake console calls stand in for the console a user runs the
// probe from.
#include "StandardStreams.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "win32/ConsoleCodePage.hpp"

#include <windows.h>

#include <vector>
#endif

namespace StandardStreamsTestFile {

TEST(StandardStreams, RedirectedOutputKeepsItsCodePage) {
#ifdef _WIN32
    const UINT before = GetConsoleOutputCP();
    EXPECT_FALSE(StandardStreams::showUtf8OnConsole());
    EXPECT_EQ(GetConsoleOutputCP(), before);
    StandardStreams::restoreConsoleCodePage();
    EXPECT_EQ(GetConsoleOutputCP(), before);
#else
    EXPECT_FALSE(StandardStreams::showUtf8OnConsole());
#endif
}

#ifdef _WIN32
namespace {

// The fake console: which standard handles are consoles, its code page, the code pages set through the
// calls in order, and whether the control handler is installed.
HANDLE fakeOutput = nullptr;
HANDLE fakeError = nullptr;
bool outputIsConsole = false;
bool errorIsConsole = false;
UINT fakeCodePage = 0;
BOOL fakeSetResult = TRUE;
std::vector<UINT> codePagesSet;
PHANDLER_ROUTINE installedHandler = nullptr;

HANDLE WINAPI fakeStandardHandle(DWORD which) {
    return which == STD_OUTPUT_HANDLE ? fakeOutput : which == STD_ERROR_HANDLE ? fakeError : nullptr;
}

BOOL WINAPI fakeConsoleMode(HANDLE handle, LPDWORD mode) {
    *mode = 3;
    return (handle == fakeOutput && outputIsConsole) || (handle == fakeError && errorIsConsole);
}

UINT WINAPI fakeOutputCodePage() { return fakeCodePage; }

BOOL WINAPI fakeSetOutputCodePage(UINT codePage) {
    codePagesSet.push_back(codePage);
    if (fakeSetResult) fakeCodePage = codePage;
    return fakeSetResult;
}

BOOL WINAPI fakeSetControlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    installedHandler = add ? handler : nullptr;
    return TRUE;
}

BOOL WINAPI handler(DWORD) { return FALSE; }

const ow::ConsoleCodePage::Calls fakeCalls{fakeStandardHandle, fakeConsoleMode, fakeOutputCodePage,
                                           fakeSetOutputCodePage, fakeSetControlHandler};

struct Console {
    HANDLE output = reinterpret_cast<HANDLE>(0x24);
    bool outputConsole = true;
    HANDLE error = reinterpret_cast<HANDLE>(0x28);
    bool errorConsole = true;
    UINT codePage = 850;
    BOOL setResult = TRUE;
};

void fake(const Console& console) {
    fakeOutput = console.output;
    outputIsConsole = console.outputConsole;
    fakeError = console.error;
    errorIsConsole = console.errorConsole;
    fakeCodePage = console.codePage;
    fakeSetResult = console.setResult;
    codePagesSet.clear();
    installedHandler = nullptr;
}

} // namespace

TEST(StandardStreams, AConsoleShowsUtf8UntilTheProgramEndsAndThenItsOwnCodePage) {
    const HANDLE none = nullptr;
    struct Row {
        const char* name;
        Console console;
        bool shown;
        std::vector<UINT> setWhileShown;
        std::vector<UINT> setInAll; // once the code page is given back
    } rows[] = {
        {"output and errors to the console", {}, true, {CP_UTF8}, {CP_UTF8, 850}},
        {"output to a file, errors to console", {.outputConsole = false}, true, {CP_UTF8}, {CP_UTF8, 850}},
        {"no output, errors to the console", {.output = none}, true, {CP_UTF8}, {CP_UTF8, 850}},
        {"output to the console, errors to a pipe", {.errorConsole = false}, true, {CP_UTF8}, {CP_UTF8, 850}},
        {"both in pipes or files", {.outputConsole = false, .errorConsole = false}, false, {}, {}},
        {"no standard streams", {.output = none, .error = none}, false, {}, {}},
        {"invalid standard streams",
         {.output = INVALID_HANDLE_VALUE, .error = INVALID_HANDLE_VALUE},
         false,
         {},
         {}},
        {"a console showing UTF-8 already", {.codePage = CP_UTF8}, true, {}, {}},
        {"a console whose code page cannot be read", {.codePage = 0}, false, {}, {}},
        {"a console that refuses the code page", {.setResult = FALSE}, false, {CP_UTF8}, {CP_UTF8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake(row.console);
        ow::ConsoleCodePage codePage(fakeCalls, handler);
        EXPECT_EQ(codePage.showUtf8(), row.shown);
        EXPECT_EQ(codePagesSet, row.setWhileShown);
        // A Ctrl-C meanwhile finds the handler that gives the code page back, whenever there is one to.
        EXPECT_EQ(installedHandler != nullptr, row.setInAll.size() > row.setWhileShown.size());
        codePage.restore();
        EXPECT_EQ(codePagesSet, row.setInAll);
        EXPECT_EQ(fakeCodePage, row.console.codePage);
        EXPECT_EQ(installedHandler, nullptr);
        // Given back once only.
        codePage.restore();
        EXPECT_EQ(codePagesSet, row.setInAll);
    }
}

TEST(StandardStreams, AControlEventGivesTheCodePageBackAndLetsTheProgramEnd) {
    for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
        SCOPED_TRACE(event);
        fake({.outputConsole = false});
        ow::ConsoleCodePage codePage(fakeCalls, handler);
        ASSERT_TRUE(codePage.showUtf8());
        ASSERT_EQ(installedHandler, handler);
        // FALSE passes the event on to the system's handler, which ends the process as before.
        EXPECT_EQ(codePage.onControlEvent(event), FALSE);
        EXPECT_EQ(fakeCodePage, 850u);
        // The program's end, if it comes still, sets nothing more; nor does a second event.
        codePage.restore();
        EXPECT_EQ(codePage.onControlEvent(event), FALSE);
        EXPECT_EQ(codePagesSet, (std::vector<UINT>{CP_UTF8, 850}));
    }

    // An event before the code page is set: the program is ending, and the console stays as it is.
    fake({});
    ow::ConsoleCodePage codePage(fakeCalls, handler);
    EXPECT_EQ(codePage.onControlEvent(CTRL_C_EVENT), FALSE);
    EXPECT_FALSE(codePage.showUtf8());
    EXPECT_TRUE(codePagesSet.empty());
    EXPECT_EQ(installedHandler, nullptr);
}
#endif

} // namespace StandardStreamsTestFile
