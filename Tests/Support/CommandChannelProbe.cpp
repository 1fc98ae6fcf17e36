// Test program: runs the command channel on the real standard input the way the host does (configured
// streams, a detached reader thread) until the reader has ended or a stop was requested, then prints each
// queued command as one JSON line and last {"requested":…}. Nothing is taken before the end, so at most
// the queue bound of commands comes out. Exits with 2 when neither happens within two minutes, and with 3
// when the output cannot be written: never with 1, which under Wine is its client's own ending (below).
#include "ConnectionStop.hpp"
#include "StandardStreams.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

int main() {
    StandardStreams::configure();
    auto channel = std::make_shared<ConnectionStop>();
    auto readerEnded = std::make_shared<std::atomic<bool>>(false);
    ConnectionStop::startReader(channel, [readerEnded] { *readerEnded = true; });

    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!channel->requested() && !*readerEnded) {
        if (std::chrono::steady_clock::now() > deadline) {
            StandardStreams::writeError("CommandChannelProbe: the reader neither stopped nor ended.\n");
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::string output;
    for (const nlohmann::json& command : channel->takeCommands())
        output += command.dump() + "\n";
    output += nlohmann::json{{"requested", channel->requested()}}.dump() + "\n";
    return StandardStreams::writeOutput(output) ? 0 : 3;
}
