// Loads the installed port setup library the way the setup helper does, by path, and finds its three
// exports: exit code 0 when all load, 1 otherwise, with the reason on standard error.
#include <windows.h>

#include <cstdio>
#include <initializer_list>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: InstalledLibraryCheck <path of OrvikNativeMidi.dll>\n", stderr);
        return 1;
    }
    HMODULE library = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        std::fprintf(stderr, "LoadLibrary failed: error %lu\n", GetLastError());
        return 1;
    }
    int missing = 0;
    for (const char* name : {"on_ensure", "on_error", "on_list"}) {
        if (GetProcAddress(library, name) == nullptr) {
            std::fprintf(stderr, "export %s is missing: error %lu\n", name, GetLastError());
            ++missing;
        } else {
            std::printf("export %s found\n", name);
        }
    }
    FreeLibrary(library);
    return missing == 0 ? 0 : 1;
}
