// Where a probe run writes: standard output for the usage text, the port list and event lines, standard
// error for the failure line and cleanup notes. The program uses the process's streams; tests put
// recorders in their place. A failed write is not reported: the run has nobody else to tell.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>

class ProbeConsole {
public:
    using Writer = std::function<void(std::string_view bytes)>;

    ProbeConsole(Writer output, Writer error) : output_(std::move(output)), error_(std::move(error)) {}

    // The process's standard output and standard error, each written unbuffered.
    static ProbeConsole standard();

    void write(std::string_view bytes) const { output_(bytes); }
    void writeError(std::string_view bytes) const { error_(bytes); }

    // One event line: the object in the fixed compact form with sorted keys and a line feed, in one write.
    // Throws JsonWriter::Error, writing nothing, when the object holds a value JSON cannot carry.
    void emit(const nlohmann::json& event) const;

private:
    Writer output_;
    Writer error_;
};
