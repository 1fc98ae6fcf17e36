// A failure that the platform raises instead of reporting: an HRESULT and the system's message for it
// (UTF-8). The port setup writes it with the code after on_ensure and without it after on_list.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

class PlatformFailure : public std::runtime_error {
public:
    PlatformFailure(int32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}

    int32_t code() const { return code_; }
    std::string message() const { return what(); }

private:
    int32_t code_;
};
