// The host's error: one sentence, shown exactly as it is wherever the error becomes text (an event's
// "error" key, the fatal line on standard error). Made without a text it takes the calling thread's
// last native failure, so a failed ow_ call becomes an error that says what failed.
#pragma once

#include <stdexcept>
#include <string>

class ConnectionError : public std::runtime_error {
public:
    // The native layer's current failure text on this thread (empty when nothing has failed).
    ConnectionError();
    explicit ConnectionError(const std::string& description) : std::runtime_error(description) {}

    std::string description() const { return what(); }
};
