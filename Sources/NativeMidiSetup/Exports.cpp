// The C exports: each runs the port setup over this build's platform calls and keeps the reason of a 0 for
// the calling thread. Nothing may leave an export as an exception.
#include "OrvikNativeMidi.h"

#include "MidiServices.hpp"
#include "PortSetup.hpp"
#include "ThreadErrorText.hpp"

#include <cstdio>
#include <stdexcept>

namespace {

int32_t finish(const std::optional<std::string>& failure) {
    if (!failure) return 1;
    ThreadErrorText::set(*failure);
    return 0;
}

// Written through the C runtime's stdout, which the calling program shares, and flushed per line so the
// lines reach a pipe in order with the caller's own output.
void writeStandardOutput(std::string_view line) {
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        throw std::runtime_error("Could not write the MIDI port list to standard output");
}

} // namespace

extern "C" {

int32_t on_ensure(void) {
    try {
        return finish(PortSetup(machineServices()).ensure());
    } catch (...) {
        ThreadErrorText::set("Native MIDI port setup ran out of memory");
        return 0;
    }
}

const char* on_error(void) {
    return ThreadErrorText::get();
}

int32_t on_list(void) {
    try {
        return finish(PortSetup(machineServices()).list(writeStandardOutput));
    } catch (...) {
        ThreadErrorText::set("Native MIDI port setup ran out of memory");
        return 0;
    }
}

} // extern "C"
