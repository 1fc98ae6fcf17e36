// The probe's one error: a whole sentence for the user, printed exactly as it is after the program's
// name on standard error.
#pragma once

#include <stdexcept>
#include <string>

class ProbeError : public std::runtime_error {
public:
    explicit ProbeError(const std::string& description) : std::runtime_error(description) {}

    // The calling thread's native failure text at the moment of the call (ow_last_error).
    static ProbeError native();

    std::string description() const { return what(); }
};
