#include "StandardStreams.hpp"
#include "ConsoleCodePage.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace {

bool writeAll(DWORD which, std::string_view bytes) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    while (!bytes.empty()) {
        DWORD written = 0;
        DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

BOOL WINAPI restoreCodePageOnEvent(DWORD type);

// The process's console code page: one for all its handles.
ow::ConsoleCodePage& consoleCodePage() {
    // Never destroyed: the control handler may still reach it while the process ends.
    static ow::ConsoleCodePage* const codePage = new ow::ConsoleCodePage({}, restoreCodePageOnEvent);
    return *codePage;
}

BOOL WINAPI restoreCodePageOnEvent(DWORD type) { return consoleCodePage().onControlEvent(type); }

} // namespace

namespace StandardStreams {

void configure() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool showUtf8OnConsole() { return consoleCodePage().showUtf8(); }

void restoreConsoleCodePage() { consoleCodePage().restore(); }

bool writeOutput(std::string_view bytes) { return writeAll(STD_OUTPUT_HANDLE, bytes); }

bool writeError(std::string_view bytes) { return writeAll(STD_ERROR_HANDLE, bytes); }

long readInput(char* buffer, size_t capacity) {
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return -1;
    DWORD read = 0;
    DWORD wanted = capacity > 0x10000000 ? 0x10000000 : static_cast<DWORD>(capacity);
    // ReadFile reads bytes as they are: no CR LF folding and no end at 0x1A.
    if (!ReadFile(handle, buffer, wanted, &read, nullptr)) {
        // A pipe whose writer has gone is the end of input, not an error.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<long>(read);
}

} // namespace StandardStreams
