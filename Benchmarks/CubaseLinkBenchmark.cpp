// Reading the MIDI Remote script's track list: one SysEx frame of a 1,024-track "snapshot", from its raw
// MIDI bytes to the session gate, in a session bound to the project. The script sends every list twice,
// so the frames come as the list before an edit, again, the list after it, again: every second frame
// settles a list, and is read only up to the list, whose rows it takes from the first.
#include "CubaseProjectSession.hpp"
#include "OrvikSysExStream.hpp"
#include "OrvikWire.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

std::vector<uint8_t> snapshotFrame(const std::string& scope, int64_t sequence, const std::string& firstName) {
    json tracks = json::array();
    for (int i = 1; i <= 1024; ++i)
        tracks.push_back({{"index", i}, {"name", i == 1 ? firstName : "Track " + std::to_string(i)}});
    json message = {{"event", "snapshot"},  {"version", 1},     {"epoch", "E1"},   {"scope", scope},
                    {"sequence", sequence}, {"complete", true}, {"tracks", tracks}};
    return OrvikWire::encode(message.dump());
}

void ReadSnapshotFrame(benchmark::State& state) {
    CubaseProjectSession session;
    session.view(WindowsProjectContext("name:Symphony", "4242:2026-12-14T10:00:00Z:0x1A0", "Symphony",
                                       std::nullopt, 1, true),
                 0.0);
    session.receive(R"({"event":"hello","version":1,"epoch":"E1"})", 0.0);
    std::vector<json> bind = session.tick(1.0);
    if (bind.size() != 1) throw std::runtime_error("the session did not bind");
    std::string scope = bind[0].value("scope", "");
    std::array<std::vector<uint8_t>, 2> lists = {snapshotFrame(scope, 1, "Track 1"),
                                                 snapshotFrame(scope, 2, "Inserted")};

    OrvikSysExStream stream(OrvikSysExStream::Check::framing); // as the host reads the feedback port
    double now = 1.0;
    int64_t frames = 0;
    auto readNext = [&] {
        now += 0.3;
        const std::vector<uint8_t>& frame = lists[frames++ / 2 % 2];
        for (const std::vector<uint8_t>& payload : stream.receive(frame))
            benchmark::DoNotOptimize(session.receive(std::span<const uint8_t>(payload), now));
    };
    for (auto _ : state)
        readNext();
    if (frames % 2 != 0) readNext(); // the list of the last frame settles with its repetition
    if (!session.snapshot(now) || session.snapshot(now)->size() != 1024)
        state.SkipWithError("the track list did not settle");
    state.SetBytesProcessed(frames * static_cast<int64_t>(lists[0].size()));
}
BENCHMARK(ReadSnapshotFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
