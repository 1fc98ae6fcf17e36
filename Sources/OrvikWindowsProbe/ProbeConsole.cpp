/*
 * Serialises an event completely before calling the writer, so an exception from JsonWriter cannot
 * leave half a line behind on the output.
 */
#include "ProbeConsole.hpp"

#include "Json/JsonWriter.hpp"
#include "StandardStreams.hpp"

ProbeConsole ProbeConsole::standard() {
    return ProbeConsole([](std::string_view bytes) { StandardStreams::writeOutput(bytes); },
                        [](std::string_view bytes) { StandardStreams::writeError(bytes); });
}

void ProbeConsole::emit(const nlohmann::json& event) const {
    std::string line = JsonWriter::compact(event);
    line.push_back('\n');
    output_(line);
}
