// Encodes and decodes the tablet's typical messages with our codec and with liblo's, in one run, and
// prints how many times faster ours is (above 1: ours is faster).
#include "OSCMessage.hpp"

#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The name ends the benchmark names that main registers and is part of the key under which it
// later finds the times.
struct Sample {
    const char* name;
    OSCMessage message;
};

// Built on the first call and kept until the program ends, so the references that the benchmarks
// take stay valid. Benchmarks are registered with an index into this list, not with a copy of the
// sample.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = {
        {"ping", OSCMessage("/ping", {int32_t(12111)})},
        {"performance", OSCMessage("/quillweave/midi/event",
                                   {int32_t(0x90), int32_t(60), int32_t(100), 0.25f, std::string("note")})},
        {"chunk", OSCMessage("/quillweave/workspace/snapshot/chunk",
                             {std::string("3f1c7a52-workspace"), std::string("12"), std::string("40"),
                              std::string(4096, 'Q')})},
    };
    return all;
}

// The caller owns the result and must release it with lo_message_free. An argument that is neither
// int32_t nor float is taken as a string; std::get throws if it is of another type.
lo_message libloMessage(const OSCMessage& message) {
    lo_message out = lo_message_new();
    for (const auto& argument : message.arguments) {
        if (auto* i = std::get_if<int32_t>(&argument)) lo_message_add_int32(out, *i);
        else if (auto* f = std::get_if<float>(&argument)) lo_message_add_float(out, *f);
        else lo_message_add_string(out, std::get<std::string>(argument).c_str());
    }
    return out;
}

void orvikEncode(benchmark::State& state, size_t index) {
    const OSCMessage& message = samples()[index].message;
    for (auto _ : state) benchmark::DoNotOptimize(message.encoded());
}

// The bytes are encoded once, outside the timed loop. libloDecode prepares its input the same way,
// so both decoders read identical bytes.
void orvikDecode(benchmark::State& state, size_t index) {
    std::vector<uint8_t> wire = samples()[index].message.encoded();
    for (auto _ : state) benchmark::DoNotOptimize(OSCMessage::decode(wire));
}

void libloEncode(benchmark::State& state, size_t index) {
    const OSCMessage& message = samples()[index].message;
    // Allocated once, so the loop does not time it. It must hold the largest sample, the chunk
    // with its 4,096 characters of text plus address and padding.
    std::vector<char> buffer(70000);
    for (auto _ : state) {
        // Building the message is part of encoding for liblo, as it is for ours.
        lo_message m = libloMessage(message);
        size_t size = buffer.size();
        // Given a destination, liblo writes into it; given null, it would allocate a block on each
        // pass that the caller would have to free.
        benchmark::DoNotOptimize(lo_message_serialise(m, message.address.c_str(), buffer.data(), &size));
        lo_message_free(m);
    }
}

void libloDecode(benchmark::State& state, size_t index) {
    std::vector<uint8_t> wire = samples()[index].message.encoded();
    for (auto _ : state) {
        int result = 0;
        lo_message m = lo_message_deserialise(wire.data(), wire.size(), &result);
        if (m == nullptr) state.SkipWithError("liblo refused the message");
        benchmark::DoNotOptimize(m);
        lo_message_free(m);
    }
}

// Collects the time per iteration of every run so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {} // plain text: CI logs show no colour codes
    // Runs arrive with their total time, so it is divided by the iterations: 0.5 s over 1,000,000
    // iterations is kept as 0.0000005 s. A later run of the same name replaces the earlier time.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.iterations > 0) times[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
        // The base class prints the usual table; without this call only the ratios would appear.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    for (size_t i = 0; i < samples().size(); ++i) {
        std::string name = samples()[i].name;
        benchmark::RegisterBenchmark(("encode/orvik/" + name).c_str(), orvikEncode, i);
        benchmark::RegisterBenchmark(("encode/liblo/" + name).c_str(), libloEncode, i);
        benchmark::RegisterBenchmark(("decode/orvik/" + name).c_str(), orvikDecode, i);
        benchmark::RegisterBenchmark(("decode/liblo/" + name).c_str(), libloDecode, i);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Returns after the selected benchmarks have run, so the reporter's times are complete when
    // the loop below reads them.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* operation : {"encode", "decode"}) {
        for (const Sample& sample : samples()) {
            // Both keys must match the registered names exactly, or the ratio is silently left
            // out.
            std::string ours = std::string(operation) + "/orvik/" + sample.name;
            std::string theirs = std::string(operation) + "/liblo/" + sample.name;
            // A command-line filter can leave out either side, so both are looked up before
            // operator[], which would insert a zero. With 300 ns for liblo and 100 ns for ours,
            // the line shows 3.00.
            if (reporter.times.count(ours) && reporter.times.count(theirs) && reporter.times[ours] > 0)
                std::printf("%s %-12s liblo/orvik time ratio: %.2f\n", operation, sample.name,
                            reporter.times[theirs] / reporter.times[ours]);
        }
    }
    benchmark::Shutdown();
    return 0;
}
