// Setting and removing the process's environment variables on both builds, for tests that point the
// native layer or the mapping folder at a folder of their own.
#pragma once

#include <cstdlib>
#include <string>

inline void setVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline void unsetVariable(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}
