// OrvikConnection: the connection host between the Quill-Weave tablet and Cubase.
#include "ConnectionError.hpp"
#include "HostCommandLine.hpp"
#include "PlatformLog.hpp"
#include "StandardStreams.hpp"

#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    StandardStreams::configure();
    // Diagnostic lines that are not events (a failed profile save) go to standard error.
    PlatformLog::install([](std::string_view line) { StandardStreams::writeError(std::string(line) + "\n"); });
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        runHost(arguments);
        return 0;
    } catch (const std::exception& error) {
        StandardStreams::writeError(std::string("OrvikConnection: ") + error.what() + "\n");
        return 1;
    }
}
