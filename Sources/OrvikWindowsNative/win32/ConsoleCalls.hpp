// The console calls behind StandardStreams::showUtf8OnConsole, so that tests can stand in a console, a
// pipe or a missing stream where Wine gives no console.
#pragma once

#include <windows.h>

namespace ow {

struct ConsoleCalls {
    decltype(&GetStdHandle) standardHandle = GetStdHandle;
    decltype(&GetConsoleMode) consoleMode = GetConsoleMode;
    decltype(&SetConsoleOutputCP) setOutputCodePage = SetConsoleOutputCP;
};

// StandardStreams::showUtf8OnConsole over the given calls.
bool showUtf8OnConsole(const ConsoleCalls& calls);

} // namespace ow
