// The platform log: a destination for the few diagnostic lines that are not event lines (a failed
// profile save). The core never prints: lines go to the writer a program installs at start-up (the
// programs send them to standard error, never to standard output, which carries only event lines) and
// are dropped while none is installed. Install before other threads start; write from the main loop.
#pragma once

#include <functional>
#include <string_view>

namespace PlatformLog {

// Takes one line without its line break.
using Writer = std::function<void(std::string_view line)>;

// Replaces the writer; an empty writer drops lines again.
void install(Writer writer);

// Hands the line to the installed writer, or drops it.
void write(std::string_view line);

} // namespace PlatformLog
