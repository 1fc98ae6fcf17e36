/*
 * Runs one probe mode and turns its outcome into an exit status. runProbe answers the usage cases
 * itself and hands the rest to runMode, which picks the mode from the first word. Each mode checks
 * its options before it touches a port or a window, so a mistyped command has no effect on either.
 * Failures travel as exceptions up to runProbe, the one place that writes the error line and
 * returns 1.
 */
#include "ProbeProgram.hpp"

#include "MIDISession.hpp"
#include "ProbeCapture.hpp"
#include "ProbeCommandLine.hpp"
#include "ProbeError.hpp"
#include "WindowReport.hpp"

#include "ow.h"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

namespace {

using namespace ProbeCommandLine;

constexpr Range secondsRange{1, 300};
constexpr int64_t defaultSeconds = 30;
constexpr auto watchInterval = std::chrono::milliseconds(500);
constexpr int64_t noteMilliseconds = 250;

void ports(const Arguments& arguments, const ProbeConsole& console) {
    validateOptions(arguments, {}, {});
    // The native text goes out as it came, without passing through the JSON writer.
    console.write(nativeJSON(ow_ports_json()) + "\n");
}

void windows(const Arguments& arguments, const ProbeConsole& console) {
    validateOptions(arguments, {}, {"--uia"});
    console.emit(WindowReport::take(hasFlag("--uia", arguments)).event);
}

// A poll never samples UI Automation, so each is a plain window enumeration; only a changed inventory
// text is written, and the first always is.
void watchWindows(const Arguments& arguments, const ProbeConsole& console) {
    validateOptions(arguments, {"--seconds"}, {});
    int64_t seconds = integerOption("--seconds", arguments, defaultSeconds, secondsRange);
    // The deadline is tested only between polls, and each poll is followed by a full pause. With
    // "--seconds 1" there are at most two polls, about half a second apart, and the run ends
    // slightly after the second is over.
    double deadline = probeTimeNow() + double(seconds);
    std::optional<std::string> previous;
    while (deadline > probeTimeNow()) {
        WindowReport report = WindowReport::take(false);
        // An empty optional equals no string, not even an empty one, which is what lets the first
        // poll through.
        if (report.inventory != previous) {
            console.emit(report.event);
            previous = std::move(report.inventory);
        }
        std::this_thread::sleep_for(watchInterval);
    }
}

void capture(const Arguments& arguments, const ProbeConsole& console) {
    validateOptions(arguments, {"--seconds"}, {"--raw"});
    int64_t seconds = integerOption("--seconds", arguments, defaultSeconds, secondsRange);
    bool raw = hasFlag("--raw", arguments);

    MIDISession session(false, [&console](std::string_view line) { console.writeError(line); });
    // Read once the session exists, so time spent opening the ports is not taken from the
    // requested seconds.
    double start = probeTimeNow();
    ProbeCapture run(start, raw);
    console.emit(ProbeCapture::startEvent());
    while (double(seconds) > probeTimeNow() - start) {
        // The buffer needs a name here: turn receives only a view of it.
        std::vector<uint8_t> bytes = session.receive();
        for (const ProbeCapture::Action& action : run.turn(bytes, probeTimeNow())) {
            if (action.kind == ProbeCapture::Action::emit)
                console.emit(action.value);
            else
                session.send(action.value);
        }
    }
    // Closed explicitly rather than at the end of the scope, because the result event must follow
    // the closing.
    session.close();
    console.emit(run.result(probeTimeNow()));
    // Thrown after the result event, so a run without a settled capture still reports its counters
    // before it ends with status 1.
    if (std::optional<std::string> failure = run.failure()) throw ProbeError(*failure);
}

void note(const Arguments& arguments, const ProbeConsole& console) {
    // Must come first: it throws unless a second word exists, which makes begin() + 2 below valid.
    uint8_t number = noteNumber(arguments);
    // The note number is no option, so it is cut out: "--note 60 --channel 2" is validated as
    // "--note --channel 2".
    Arguments options{arguments[0]};
    options.insert(options.end(), arguments.begin() + 2, arguments.end());
    validateOptions(options, {"--channel", "--velocity"}, {});
    // The range check precedes the narrowing, so the cast loses nothing.
    auto channel = static_cast<uint8_t>(integerOption("--channel", arguments, 1, {1, 16}));
    auto velocity = static_cast<uint8_t>(integerOption("--velocity", arguments, 64, {1, 127}));

    MIDISession session(true, [&console](std::string_view line) { console.writeError(line); });
    // The status byte carries the channel counted from 0 in its low four bits: channel 1 gives
    // 0x90, channel 16 gives 0x9F.
    session.sendShort(static_cast<uint8_t>(0x90 | (channel - 1)), number, velocity);
    std::this_thread::sleep_for(std::chrono::milliseconds(noteMilliseconds));
    // A note-off proper, not a note-on with velocity 0.
    session.sendShort(static_cast<uint8_t>(0x80 | (channel - 1)), number, 0);
    session.close();
    console.emit({{"event", "test-note-sent"},
                  {"note", number},
                  {"channel", channel},
                  {"durationMs", noteMilliseconds},
                  {"audiblePlaybackVerified", false}});
}

// Needs at least one argument, which runProbe ensures. An unknown mode, or "--help" followed by
// more words, fails with the usage text as its error.
void runMode(const Arguments& arguments, const ProbeConsole& console) {
    if (ow_supported() != 1)
        throw ProbeError("Live probes require Windows. This build cannot inspect Windows MIDI or Cubase.");
    const std::string& mode = arguments[0];
    if (mode == "--ports")
        ports(arguments, console);
    else if (mode == "--windows")
        windows(arguments, console);
    else if (mode == "--watch-windows")
        watchWindows(arguments, console);
    else if (mode == "--capture")
        capture(arguments, console);
    else if (mode == "--note")
        note(arguments, console);
    else
        throw ProbeError(usageText);
}

} // namespace

double probeTimeNow() {
    // The clock's starting point is arbitrary, so only differences between two readings mean
    // anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int runProbe(const std::vector<std::string>& arguments, const ProbeConsole& console) {
    if (arguments.empty() || (arguments.size() == 1 && arguments[0] == "--help")) {
        console.write(std::string(usageText) + "\n");
        return 0;
    }
    try {
        runMode(arguments, console);
        return 0;
    } catch (const std::exception& error) {
        // The mode's MIDI session, if any, was released while the failure left the mode.
        console.writeError(std::string("OrvikWindowsProbe: ") + error.what() + "\n");
        return 1;
    }
}
