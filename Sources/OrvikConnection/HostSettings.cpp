/*
 * Turns the argument list into a checked settings value in two passes. The first walks the list by
 * position and rejects a word that is neither a known flag nor an option followed by a value; the
 * second looks each name up and converts its text. Absent numeric options go through the same
 * conversion as given ones, as default texts.
 */
#include "HostSettings.hpp"

#include "ConnectionError.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

bool isFlag(const std::string& argument) {
    return argument == "--listen" || argument == "--midi" || argument == "--cubase" || argument == "--no-discovery";
}

bool takesValue(const std::string& argument) {
    return argument == "--seconds" || argument == "--peer" || argument == "--retry-peer" ||
           argument == "--peer-port" || argument == "--listen-port";
}

// Plain decimal notation with an optional sign, fraction and exponent; the whole text must be used.
std::optional<double> number(const std::string& text) {
    std::string_view rest = text;
    // from_chars takes a minus sign but not a plus sign; allow one plus sign, never two signs.
    if (rest.size() > 1 && rest[0] == '+' && rest[1] != '+' && rest[1] != '-') rest.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    // The end check refuses trailing text: "1e3" gives 1000, but "5s" stops at the "s" and gives
    // nothing.
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<uint16_t> HostSettings::port(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Checked after each digit, so a long text cannot overflow: "65536" reaches 6553 * 10 + 6
        // and is refused. Leading zeros pass, so "0080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    if (value < 1) return std::nullopt;
    return static_cast<uint16_t>(value);
}

HostSettings HostSettings::parse(const std::vector<std::string>& arguments) {
    for (size_t index = 0; index < arguments.size();) {
        const std::string& argument = arguments[index];
        if (isFlag(argument)) {
            index += 1;
        } else if (takesValue(argument) && index + 1 < arguments.size()) {
            // Steps over the value, so that an address or number is not judged as an option.
            index += 2;
        } else {
            throw ConnectionError("Unknown or incomplete option: " + argument);
        }
    }
    auto option = [&arguments](const std::string& name) -> std::optional<std::string> {
        // The first occurrence wins: "--seconds 5 --seconds 9" gives 5.
        auto found = std::find(arguments.begin(), arguments.end(), name);
        if (found == arguments.end()) return std::nullopt;
        // Still reachable after the first pass: in "--peer --seconds" the last word was accepted
        // as a value, yet is found here as a name.
        if (found + 1 == arguments.end()) throw ConnectionError("Missing value for " + name);
        return *(found + 1);
    };
    auto has = [&arguments](const char* name) {
        return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
    };

    HostSettings settings;
    std::optional<double> seconds = number(option("--seconds").value_or("60"));
    // from_chars also reads "inf" and "nan", hence the finite check.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) throw ConnectionError("Invalid duration");
    settings.seconds = *seconds;
    std::optional<uint16_t> peerPort = port(option("--peer-port").value_or("9000"));
    if (!peerPort) throw ConnectionError("Invalid peer port");
    settings.configuredPort = *peerPort;
    std::optional<uint16_t> listenPort = port(option("--listen-port").value_or("12111"));
    if (!listenPort) throw ConnectionError("Invalid listen port");
    settings.listenPort = *listenPort;
    settings.configuredHost = option("--peer");
    settings.retryHost = option("--retry-peer");
    settings.cubase = has("--cubase");
    settings.midi = has("--midi");
    settings.discoveryEnabled = !has("--no-discovery");
    return settings;
}
