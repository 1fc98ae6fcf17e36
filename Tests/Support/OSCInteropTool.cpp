// Drives our OSC codec and datagram socket against another OSC implementation from a script.
//   OSCInteropTool receive          prints "port N", then the first datagram received within 10 s as
//                                   one JSON line: {"address":..,"arguments":[{"i":..}|{"f":..}|{"s":..}]}
//   OSCInteropTool send HOST PORT   sends the fixed interop message to HOST:PORT
#include "DatagramSocket.hpp"
#include "Json/JsonWriter.hpp"
#include "StandardStreams.hpp"

#include <exception>
#include <string>

int main(int argc, char** argv) {
    StandardStreams::configure();
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        DatagramSocket socket(0);
        if (mode == "receive" && argc == 2) {
            StandardStreams::writeOutput("port " + std::to_string(socket.port()) + "\n");
            auto datagram = socket.receive(10000);
            if (!datagram) {
                StandardStreams::writeOutput("timeout\n");
                return 2;
            }
            nlohmann::json arguments = nlohmann::json::array();
            for (const auto& argument : datagram->message.arguments) {
                if (auto* i = std::get_if<int32_t>(&argument)) arguments.push_back({{"i", *i}});
                else if (auto* f = std::get_if<float>(&argument)) arguments.push_back({{"f", *f}});
                else arguments.push_back({{"s", std::get<std::string>(argument)}});
            }
            nlohmann::json line = {{"address", datagram->message.address}, {"arguments", arguments}};
            StandardStreams::writeOutput(JsonWriter::compact(line) + "\n");
            return 0;
        }
        if (mode == "send" && argc == 4) {
            OSCMessage message("/quillweave/interop",
                               {int32_t(-7), 2.5f, std::string("caf\xC3\xA9 \xE2\x99\xAB"), int32_t(2147483647)});
            socket.send(message, argv[2], static_cast<uint16_t>(std::stoi(argv[3])));
            return 0;
        }
        StandardStreams::writeError("usage: OSCInteropTool receive | send HOST PORT\n");
        return 64;
    } catch (const std::exception& error) {
        StandardStreams::writeError(std::string("OSCInteropTool: ") + error.what() + "\n");
        return 1;
    }
}
