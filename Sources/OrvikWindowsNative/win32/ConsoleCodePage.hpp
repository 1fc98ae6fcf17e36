// The output code page of the console a program writes to, set to UTF-8 for the program's run and put back
// as it ends (StandardStreams::showUtf8OnConsole and restoreConsoleCodePage). The code page belongs to the
// console, which the shell that started the program shares, not to the process or one of its handles.
// The calls it makes are a record of its own, so that tests can stand in a console, a pipe or a missing
// stream where Wine gives a program under test no console.
#pragma once

#include <windows.h>

#include <mutex>

namespace ow {

class ConsoleCodePage {
public:
    struct Calls {
        decltype(&GetStdHandle) standardHandle = GetStdHandle;
        decltype(&GetConsoleMode) consoleMode = GetConsoleMode;
        decltype(&GetConsoleOutputCP) outputCodePage = GetConsoleOutputCP;
        decltype(&SetConsoleOutputCP) setOutputCodePage = SetConsoleOutputCP;
        decltype(&SetConsoleCtrlHandler) setControlHandler = SetConsoleCtrlHandler;
    };

    // `handler` is the console control handler that showUtf8 installs: one that passes its event to
    // onControlEvent of this object.
    ConsoleCodePage(const Calls& calls, PHANDLER_ROUTINE handler) : calls_(calls), handler_(handler) {}

    // When standard output or standard error is a console, keeps the code page it has, installs the
    // handler and sets UTF-8; true when the console shows UTF-8 then. A console whose code page cannot be
    // read is left as it is, for it could not be given back.
    bool showUtf8();
    // Puts back the code page that showUtf8 replaced, if any, and removes the handler.
    void restore();
    // Ctrl-C, Ctrl-Break, the closing of the console, log-off or shut-down: the process ends without its
    // own end, so the code page is put back here, and kept from being set again by a showUtf8 still under
    // way. FALSE: the event goes on to the next handler, the system's own ending the process as before.
    BOOL onControlEvent(DWORD type);

private:
    bool isConsole(DWORD which) const;

    const Calls calls_;
    const PHANDLER_ROUTINE handler_;
    // The control handler runs on a thread that the system starts for each event.
    std::mutex lock_;
    UINT earlier_ = 0; // 0: nothing to put back
    bool ending_ = false;
};

} // namespace ow
