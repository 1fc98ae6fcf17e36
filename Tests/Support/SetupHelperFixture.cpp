// A setup helper for the tests that start a real one (Windows build, under Wine), copied beside the test
// as OrvikNativeMidi.exe. It first writes "launch.txt" into its working folder: its command line, a line
// feed, its working folder, as UTF-16. Then it does what "mode.txt" in that folder says:
//   exit <code>   end with that code
//   hang          never end by itself (gives up after 120 s, long after the caller's 15 s)
// Without a readable mode it ends with 3.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    wchar_t folder[MAX_PATH + 1] = {};
    DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, folder);
    std::wstring seen = std::wstring(GetCommandLineW()) + L"\n" + std::wstring(folder, length);
    // Written aside and renamed, so that whoever sees the file sees all of it.
    FILE* launch = _wfopen(L"launch.part", L"wb");
    if (launch == nullptr) return 3;
    fwrite(seen.data(), sizeof(wchar_t), seen.size(), launch);
    fclose(launch);
    if (!MoveFileW(L"launch.part", L"launch.txt")) return 3;

    char mode[64] = {};
    FILE* modeFile = _wfopen(L"mode.txt", L"rb");
    if (modeFile == nullptr) return 3;
    fread(mode, 1, sizeof mode - 1, modeFile);
    fclose(modeFile);
    if (std::string(mode).rfind("exit ", 0) == 0) return std::atoi(mode + 5);
    if (std::string(mode).rfind("hang", 0) == 0) {
        Sleep(120000);
        return 0;
    }
    return 3;
}
