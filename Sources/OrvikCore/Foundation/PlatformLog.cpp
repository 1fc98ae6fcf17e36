/*
 * Holds the one writer in a function-local static, so it exists, empty, from its first use.
 */
#include "PlatformLog.hpp"

#include <utility>

namespace {

PlatformLog::Writer& installed() {
    static PlatformLog::Writer writer;
    return writer;
}

} // namespace

void PlatformLog::install(Writer writer) {
    installed() = std::move(writer);
}

void PlatformLog::write(std::string_view line) {
    if (installed()) installed()(line);
}
