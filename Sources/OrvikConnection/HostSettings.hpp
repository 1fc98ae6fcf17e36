// The host's settings as read from its command line, checked once at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HostSettings {
    // How long the host runs; 0 means until the front end sends "stop".
    double seconds = 60;
    uint16_t configuredPort = 9000; // the preferred peer's port and the port of retry pings
    uint16_t listenPort = 12111;    // 0 (tests only) binds any free port
    std::optional<std::string> configuredHost; // taken as given: not trimmed, not checked
    std::optional<std::string> retryHost;
    bool cubase = false;
    bool midi = false;
    bool discoveryEnabled = true;

    // Checks and reads the arguments (the self test and the usage text are handled before). Throws
    // ConnectionError: "Unknown or incomplete option: ", "Missing value for ", "Invalid duration",
    // "Invalid peer port", "Invalid listen port".
    static HostSettings parse(const std::vector<std::string>& arguments);

    // An optional leading "+" then decimal digits, from 1 to 65535; nothing otherwise.
    static std::optional<uint16_t> port(const std::string& text);
};
