// Runs a program on this program's console, as a shell would, and tells what the program left of the
// console's output code page: the witness sets the code page 850 first, watches it while the program runs
// and reads it again once the program has ended. It needs a console of its own (under Wine: a terminal).
//
// usage: ConsoleCodePageWitness RESULT MODE PROGRAM [ARGUMENT...]
// MODE "console": the program has the witness's standard streams, its output on the console; "errors-only":
// its standard output goes to NUL and its standard error to the console; "ctrl-c": as "console", and once
// the console shows UTF-8 the console's processes receive Ctrl-C (the witness itself ignores it).
// RESULT receives one JSON line: {"after":<code page>,"ended":<within a minute>,"exit":<code>,
// "sawUtf8":<the console showed UTF-8 while the program ran>}.
// Exit status: 0 with the result written, 4 without a console (the caller skips), 2 on any other failure;
// never 1, which under Wine may be its client's own ending.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT witnessCodePage = 850;
constexpr DWORD runMilliseconds = 60000;

BOOL WINAPI ignoreControlEvent(DWORD) {
    return TRUE;
}

HANDLE inheritable(HANDLE handle) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: ConsoleCodePageWitness RESULT console|errors-only|ctrl-c PROGRAM [ARGUMENT...]\n",
                   stderr);
        return 2;
    }
    const std::string mode = argv[2];
    if (!SetConsoleOutputCP(witnessCodePage) || GetConsoleOutputCP() != witnessCodePage) {
        std::fputs("ConsoleCodePageWitness: no console to watch\n", stderr);
        return 4;
    }
    // A handler, not SetConsoleCtrlHandler(nullptr, TRUE): that would be inherited and make the program
    // ignore Ctrl-C as well.
    SetConsoleCtrlHandler(ignoreControlEvent, TRUE);

    std::string command;
    for (int i = 3; i < argc; ++i)
        command += std::string(i > 3 ? " " : "") + "\"" + argv[i] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (mode == "errors-only") {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inheritable(GetStdHandle(STD_INPUT_HANDLE));
        startup.hStdOutput = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr);
        // The console itself: the witness's own standard error may be a pipe (the Wine runner filters it).
        startup.hStdError =
            CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr);
    } else if (mode != "console" && mode != "ctrl-c") {
        std::fprintf(stderr, "ConsoleCodePageWitness: unknown mode %s\n", mode.c_str());
        return 2;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "ConsoleCodePageWitness: CreateProcess failed: error %lu\n", GetLastError());
        return 2;
    }

    // Watched every millisecond: a run that fails at once shows UTF-8 only for as long as it writes.
    bool sawUtf8 = false;
    bool interrupted = mode != "ctrl-c";
    const ULONGLONG deadline = GetTickCount64() + runMilliseconds;
    DWORD wait = WAIT_TIMEOUT;
    while (GetTickCount64() < deadline && (wait = WaitForSingleObject(process.hProcess, 1)) == WAIT_TIMEOUT) {
        sawUtf8 = sawUtf8 || GetConsoleOutputCP() == CP_UTF8;
        if (sawUtf8 && !interrupted) interrupted = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    if (wait == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 3);

    FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) return 2;
    std::fprintf(result, "{\"after\":%u,\"ended\":%s,\"exit\":%lu,\"sawUtf8\":%s}\n", GetConsoleOutputCP(),
                 wait == WAIT_OBJECT_0 ? "true" : "false", exitCode, sawUtf8 ? "true" : "false");
    return std::fclose(result) == 0 ? 0 : 2;
}
