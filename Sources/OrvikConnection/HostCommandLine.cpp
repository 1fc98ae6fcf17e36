#include "HostCommandLine.hpp"

#include "ConnectionHost.hpp"
#include "HostSettings.hpp"
#include "SelfTest.hpp"
#include "StandardStreams.hpp"
#include "StopSignals.hpp"

#include <algorithm>

const char* const usageText =
    "OrvikConnection \xE2\x80\x94 Windows OSC connection development host\n"
    "  --self-test                 Verify real UDP loopback and port ownership\n"
    "  --listen [--seconds 60]      Listen on UDP 12111; zero means run until stopped\n"
    "  --peer IPv4 [--peer-port 9000]  Initiate heartbeats to an iPad\n"
    "  --retry-peer IP             Retry a previous peer while discovery stays open\n"
    "  --midi                      Forward iPad performance events to Quill-Weave MIDI\n"
    "  --cubase                    Continuously receive Cubase tracks and selection\n"
    "  --listen-port 12111 --no-discovery  Optional isolated diagnostic listener\n"
    "Advertises _quillweave-osc._udp using Windows DNS-SD; manual IPv4 also supported.\n"
    "Loads project mappings and workspace banks; follows and selects mapped tracks.";

void runHost(const std::vector<std::string>& arguments) {
    auto has = [&arguments](const char* name) {
        return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
    };
    if (has("--self-test")) {
        selfTest();
        return;
    }
    if (arguments.empty() || has("--help")) {
        StandardStreams::writeOutput(std::string(usageText) + "\n");
        return;
    }
    ConnectionHost host(HostSettings::parse(arguments));
    // Ctrl-C, a termination request or a closed console then stops the host as "stop" does, instead of
    // ending it with notes sounding and the advertisement left up. Without the handlers the host still
    // runs; it just cannot clean up after such an ending.
    StopSignals::install();
    host.run();
    StopSignals::shutdownComplete();
}
