#include "ConsoleCodePage.hpp"

namespace ow {

bool ConsoleCodePage::isConsole(DWORD which) const {
    // GetConsoleMode succeeds only for a console handle; a pipe or a file takes the bytes as they are.
    DWORD mode = 0;
    HANDLE handle = calls_.standardHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && calls_.consoleMode(handle, &mode);
}

bool ConsoleCodePage::showUtf8() {
    // Standard error counts too: the failure line is written there, also when the output goes to a file.
    if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return false;
    std::lock_guard guard(lock_);
    if (ending_) return false;
    UINT earlier = calls_.outputCodePage();
    if (earlier == 0) return false;
    if (earlier == CP_UTF8) return true;
    // The handler first: a Ctrl-C right after the code page is set finds it installed.
    if (!calls_.setControlHandler(handler_, TRUE)) return false;
    if (!calls_.setOutputCodePage(CP_UTF8)) {
        calls_.setControlHandler(handler_, FALSE);
        return false;
    }
    earlier_ = earlier;
    return true;
}

void ConsoleCodePage::restore() {
    std::lock_guard guard(lock_);
    if (earlier_ == 0) return;
    calls_.setOutputCodePage(earlier_);
    earlier_ = 0;
    calls_.setControlHandler(handler_, FALSE);
}

BOOL ConsoleCodePage::onControlEvent(DWORD) {
    std::lock_guard guard(lock_);
    ending_ = true;
    if (earlier_ != 0) calls_.setOutputCodePage(earlier_);
    earlier_ = 0;
    return FALSE;
}

} // namespace ow
