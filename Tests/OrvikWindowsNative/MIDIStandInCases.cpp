// The Linux stand-in of the MIDI family with real datagram sockets and the real setup helper stand-in
// (OrvikNativeMidi, built beside this program): provisioning, port lookup, and both ends of the loopback
// ports reached the way a fake MIDI Remote script or a MIDI monitor reaches them, through the folder
// layout described at the top of posix/MIDI.cpp.
#include "MIDIPorts.hpp"
#include "StandInPortEnd.hpp"

#include "ow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// These strings serve twice: as the names asked of ow_midi_open and as the contents of port files
// written by addPort. Matching is exact down to letter case, so a changed character here must also
// be changed in the literal JSON expected by the port list test.
constexpr const char* feedbackName = "Quill-Weave Orvik Feedback";
constexpr const char* commandsName = "Quill-Weave Orvik Commands";
constexpr const char* performanceName = "Quill-Weave MIDI";
// The largest fragment expected in either direction. It is also a hard edge in the receive tests:
// a caller's buffer one byte smaller is refused, and so is a datagram one byte larger.
constexpr uint32_t bufferBytes = 65536;

// Resolved through the running executable rather than the current directory, so the result stays
// right wherever the tests are started from.
fs::path programFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// Builds a framed message of the given length, which must be at least 1 because front() and back()
// need an element. The filler runs from 0 to 126, so no byte inside the frame has the top bit set.
// Its period of 127 does not divide 65536: the second fragment starts at value 4, not 0, so
// swapped or repeated full fragments show up when the joined bytes are compared.
std::vector<uint8_t> sysEx(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i % 0x7F);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// Each test gets a stand-in folder of its own and starts as a new process would: nothing provisioned.
class MIDIStandIn : public testing::Test {
protected:
    // Removing the old folder also drops helper.log, so helperRuns() counts from zero. The ports
    // folder has to be made here because an ofstream in addPort creates files but no directories.
    // The flag is static state shared by the whole process; without the reset, a test would
    // inherit the provisioning of the one before it.
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::path(ORVIK_MIDI_WORK_DIR) / "standin" / test->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "midi" / "ports");
        setenv("ORVIK_STANDIN_DIR", folder_.c_str(), 1);
        ow::MIDIPorts::ensured = false;
    }
    // Runs even when an ASSERT ended the test body early, so sessions left open there are still
    // closed. They are closed while ORVIK_STANDIN_DIR is still set.
    void TearDown() override {
        for (void* session : sessions_)
            ow_midi_close(session);
        unsetenv("ORVIK_STANDIN_DIR");
    }

    // A null name means that port is not wanted. A failed open is passed on as null and not
    // recorded, so the caller can check ow_last_error() and TearDown has nothing to close for it.
    void* openSession(const char* feedback, const char* commands, const char* performance) {
        void* session = ow_midi_open(feedback, commands, performance);
        if (session != nullptr) sessions_.push_back(session);
        return session;
    }
    // The session leaves the list before it is closed, so TearDown cannot close it a second time,
    // even if the check on the result fails.
    void closeSession(void* session) {
        std::erase(sessions_, session);
        EXPECT_EQ(ow_midi_close(session), 1);
    }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next open can start a helper. Each call replaces the mode set before.
    void setHelperMode(const std::string& mode) { std::ofstream(folder_ / "midi" / "helper-mode") << mode; }
    // The key is the file name and the name is the whole content, with no newline added. Two keys
    // holding the same name make a port that is offered twice.
    void addPort(const std::string& key, const std::string& name) {
        std::ofstream(folder_ / "midi" / "ports" / key, std::ios::binary) << name;
    }
    void removePort(const std::string& key) { fs::remove(folder_ / "midi" / "ports" / key); }

    // Each line of the log is one JSON object for one helper run. If the log does not exist the
    // loop reads nothing, so an empty result means the helper has not run.
    std::vector<nlohmann::json> helperRuns() {
        std::vector<nlohmann::json> runs;
        std::ifstream in(folder_ / "midi" / "helper.log", std::ios::binary);
        for (std::string line; std::getline(in, line);)
            runs.push_back(nlohmann::json::parse(line));
        return runs;
    }

    // The returned text is copied before ow_free releases it. A null result becomes "(null)",
    // which no JSON list can equal, so tests compare success and failure in the same way.
    std::string portsJson() {
        char* text = ow_ports_json();
        std::string copy = text != nullptr ? text : "(null)";
        ow_free(text);
        return copy;
    }

    // Holds one socket file per port that has a reader, named by the port's key, such as
    // "commands" or "feedback".
    fs::path readers() const { return folder_ / "midi" / "readers"; }

    fs::path folder_;
    // Sessions opened through openSession and not yet closed; TearDown closes what is left.
    std::vector<void*> sessions_;
};

// Moves the helper away for the life of the guard; no other program starts the helper in that folder.
class HelperAway {
public:
    // Both paths are in the same folder, so the rename stays on one file system and moves the
    // helper in one step.
    HelperAway()
        : helper_(programFolder() / "OrvikNativeMidi"), away_(programFolder() / "OrvikNativeMidi.away") {
        fs::rename(helper_, away_);
    }
    ~HelperAway() { fs::rename(away_, helper_); }

private:
    fs::path helper_, away_;
};

} // namespace

TEST_F(MIDIStandIn, TheHelperRunsAtTheFirstOpenAndAgainOnlyWhenAPortIsMissingOrDoubled) {
    void* session = openSession(feedbackName, commandsName, performanceName);
    ASSERT_NE(session, nullptr) << ow_last_error();
    std::vector<nlohmann::json> runs = helperRuns();
    ASSERT_EQ(runs.size(), 1u);
    // Started in its own folder, with its output kept out of the program's standard output.
    EXPECT_EQ(runs[0].at("cwd").get<std::string>(), programFolder().string());
    EXPECT_EQ(runs[0].at("stdout").get<std::string>(), "/dev/null");
    closeSession(session);

    // runsAfter is the total number of helper runs since the test began, including the first open
    // above, not the number added by the step.
    struct Step {
        const char* name;
        std::function<void()> change;
        size_t runsAfter;
    };
    // The steps build on each other, so their order matters. Every open below asks only for the
    // feedback port, yet changes to the performance port decide whether the helper runs. Removing
    // it takes the count from 1 to 2. A doubled port takes it to 3, and as the helper does not
    // remove the extra one, the next open runs it again for 4. With the extra file gone the count
    // stays at 4.
    const Step steps[] = {
        {"ports intact", [] {}, 1},
        {"a port went missing", [this] { removePort("performance"); }, 2},
        {"then intact again", [] {}, 2},
        {"a port offered twice", [this] { addPort("performance-2", performanceName); }, 3},
        {"still twice", [] {}, 4},
        {"single again", [this] { removePort("performance-2"); }, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        session = openSession(feedbackName, nullptr, nullptr);
        ASSERT_NE(session, nullptr) << ow_last_error();
        closeSession(session);
        EXPECT_EQ(helperRuns().size(), step.runsAfter);
    }
    // The helper made the missing port again.
    EXPECT_TRUE(fs::is_regular_file(folder_ / "midi" / "ports" / "performance"));
}

TEST_F(MIDIStandIn, AFailedHelperRunFailsTheOpenAndTheNextOpenRunsItAgain) {
    // least and most bound how long the failing open may take; helperAway moves the helper out of
    // reach for that open.
    struct Row {
        const char* name;
        const char* mode;
        bool helperAway;
        const char* text;
        std::chrono::milliseconds least, most;
    };
    const char* failed =
        "Native MIDI setup failed or timed out. Quit loopMIDI to avoid duplicate Quill-Weave "
        "port names. Requires Windows 11 25H2+ and Microsoft's MIDI loopback component.";
    const Row rows[] = {
        // The upper bounds only tell "at once" from the five seconds a missing port is waited for; a loaded
        // machine takes seconds to start a sanitizer-built helper.
        {"exit code 3", "fail 3", false, failed, 0ms, 4500ms},
        {"helper missing", "succeed", true, "Native MIDI setup helper is unavailable; run Orvik Setup again.",
         0ms, 4500ms},
        {"helper never ends", "hang", false, failed, 15s, 18s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row ended with a successful open, so the flag has to be cleared for this
        // row's open to run the helper again. Removing the log makes the counts below start at
        // zero for each row.
        ow::MIDIPorts::ensured = false;
        fs::remove(folder_ / "midi" / "helper.log");
        setHelperMode(row.mode);
        {
            // The guard exists only in the row that needs it and ends with this block, so the
            // helper is back in place before the retry further down.
            std::optional<HelperAway> away;
            if (row.helperAway) away.emplace();
            auto started = Clock::now();
            EXPECT_EQ(openSession(nullptr, nullptr, performanceName), nullptr);
            auto elapsed = Clock::now() - started;
            EXPECT_STREQ(ow_last_error(), row.text);
            EXPECT_GE(elapsed, row.least);
            EXPECT_LT(elapsed, row.most);
        }
        std::vector<nlohmann::json> runs = helperRuns();
        // A missing helper cannot write its log line, hence 0. In the other rows exactly one line
        // shows that a failed open does not retry by itself.
        ASSERT_EQ(runs.size(), row.helperAway ? 0u : 1u);
        // A helper that outlived its time was ended, not left behind.
        if (!runs.empty()) {
            // Signal 0 delivers nothing and only asks whether the process exists. A child that has
            // ended but was not waited for would still be found, so this also requires that the
            // helper was reaped.
            EXPECT_NE(kill(runs[0].at("pid").get<pid_t>(), 0), 0);
        }

        setHelperMode("succeed");
        // The flag is deliberately not reset here: a failed run must not count as provisioned, so
        // this open has to start the helper by itself. After the missing-helper row the log then
        // has 1 line, after the others 2.
        void* session = openSession(nullptr, nullptr, performanceName);
        ASSERT_NE(session, nullptr) << ow_last_error();
        closeSession(session);
        EXPECT_EQ(helperRuns().size(), runs.size() + 1);
    }
}

TEST_F(MIDIStandIn, APortThatAppearsAfterTheHelperIsWaitedFor) {
    // In this mode the helper leaves the port unmade, so only the thread below can supply it.
    setHelperMode("none");
    std::thread late([this] {
        std::this_thread::sleep_for(300ms);
        // The file is written under a dot name, which the port lookup skips, and then renamed in
        // one step. The open can therefore never see the port with its name half written.
        addPort(".feedback.tmp", feedbackName);
        fs::rename(folder_ / "midi" / "ports" / ".feedback.tmp", folder_ / "midi" / "ports" / "feedback");
    });
    auto started = Clock::now();
    void* session = openSession(feedbackName, nullptr, nullptr);
    auto elapsed = Clock::now() - started;
    // Joined before any check, because destroying a std::thread that is still joinable ends the
    // program.
    late.join();
    EXPECT_NE(session, nullptr) << ow_last_error();
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 4500ms); // well before the five seconds a missing port is waited for
}

TEST_F(MIDIStandIn, MissingAndDoubledNamesFailAfterFiveSeconds) {
    // wanted is the name asked for and text the exact error expected, which ends with that same
    // name.
    struct Row {
        const char* name;
        const char* mode;
        const char* wanted;
        std::string text;
    };
    const Row rows[] = {
        {"offered twice", "twice", performanceName,
         std::string("Ambiguous MIDI port (quit loopMIDI when using native MIDI): ") + performanceName},
        {"letter case differs", "succeed", "quill-weave midi", "Missing MIDI port: quill-weave midi"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setHelperMode(row.mode);
        // The log carries over from row to row, so each row compares with its own starting count.
        // One more line at the end means the helper ran once for the whole wait, not once per look
        // at the ports.
        size_t runsBefore = helperRuns().size();
        auto started = Clock::now();
        EXPECT_EQ(openSession(nullptr, nullptr, row.wanted), nullptr);
        auto elapsed = Clock::now() - started;
        EXPECT_EQ(ow_last_error(), row.text);
        // Slightly under five seconds, to leave room for timer rounding; the upper limit leaves
        // room for starting the helper.
        EXPECT_GE(elapsed, 4900ms);
        EXPECT_LT(elapsed, 7s);
        EXPECT_EQ(helperRuns().size(), runsBefore + 1);
    }
}

TEST_F(MIDIStandIn, SysExCrossesTheLoopbackInFragmentsOf64KiBBothWays) {
    void* session = openSession(feedbackName, commandsName, nullptr);
    ASSERT_NE(session, nullptr) << ow_last_error();

    // Out: the fake script reads the commands port while the layer writes, as a reader must keep up.
    PortEnd script(readers(), "commands");
    // The reader must be bound before the first send, since messages for a port without a reader
    // are dropped and still reported as sent.
    ASSERT_TRUE(script.bindAsReader());
    // The lengths cover one short fragment, a split with a remainder, and an exact multiple.
    // 150000 bytes give 65536, 65536 and 18928; 1048576 bytes give 16 full fragments with no empty
    // one after them.
    for (size_t length : {size_t{3}, size_t{150000}, size_t{1048576}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> message = sysEx(length);
        auto fragments = std::async(std::launch::async, [&script, length] {
            std::vector<std::vector<uint8_t>> got;
            size_t total = 0;
            std::vector<uint8_t> fragment;
            // Ends once all bytes are in, or when a receive fails. In that case the checks on
            // count and size below report what is missing.
            while (total < length && script.receive(fragment)) {
                total += fragment.size();
                got.push_back(fragment);
            }
            return got;
        });
        EXPECT_EQ(ow_midi_send_sysex(session, message.data(), static_cast<uint32_t>(length)), 1)
            << ow_last_error();
        std::vector<std::vector<uint8_t>> got = fragments.get();
        // Division rounded up: for 150000 bytes, (150000 + 65535) / 65536 is 3.
        ASSERT_EQ(got.size(), (length + bufferBytes - 1) / bufferBytes);
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < got.size(); ++i) {
            // Every fragment but the last must be full. For 150000 bytes and i = 2 the rest is
            // 150000 - 131072 = 18928.
            EXPECT_EQ(got[i].size(), std::min<size_t>(bufferBytes, length - i * bufferBytes));
            joined.insert(joined.end(), got[i].begin(), got[i].end());
        }
        EXPECT_EQ(joined, message);
    }

    // In: the fake script writes a long frame to the feedback port in 64 KiB fragments, as its driver would.
    PortEnd writer(readers(), "feedback");
    std::vector<uint8_t> message = sysEx(150000);
    for (size_t offset = 0; offset < message.size(); offset += bufferBytes) {
        size_t end = std::min(message.size(), offset + bufferBytes);
        ASSERT_TRUE(writer.send({message.begin() + long(offset), message.begin() + long(end)}));
    }
    std::vector<uint8_t> buffer(bufferBytes), joined;
    // Each receive returns one fragment and leaves the joining to the caller, so 150000 bytes take
    // three calls.
    for (int fragment = 0; fragment < 3; ++fragment) {
        int32_t length = ow_midi_receive(session, buffer.data(), bufferBytes, 1000);
        ASSERT_GT(length, 0) << ow_last_error();
        joined.insert(joined.end(), buffer.begin(), buffer.begin() + length);
    }
    EXPECT_EQ(joined, message);
    // With a wait of 0 this shows that nothing was left over after the third fragment.
    EXPECT_EQ(ow_midi_receive(session, buffer.data(), bufferBytes, 0), 0);
}

TEST_F(MIDIStandIn, TheFeedbackInputDropsChannelMessagesAndReportsBadDatagrams) {
    void* session = openSession(feedbackName, nullptr, nullptr);
    ASSERT_NE(session, nullptr) << ow_last_error();
    PortEnd script(readers(), "feedback");
    // Ten bytes more than the limit, so the oversized datagram below would fit in the caller's
    // buffer. Its refusal must then come from the fixed limit and not from lack of room.
    std::vector<uint8_t> buffer(bufferBytes + 10);
    auto next = [&] {
        return ow_midi_receive(session, buffer.data(), static_cast<uint32_t>(buffer.size()), 1000);
    };

    // Channel and real-time messages are dropped; the SysEx behind them arrives.
    ASSERT_TRUE(script.send({0x90, 0x3C, 0x64}));
    ASSERT_TRUE(script.send({0xC0, 0x05}));
    ASSERT_TRUE(script.send({0xF8}));
    ASSERT_TRUE(script.send({0xF0, 0x01, 0xF7}));
    // One call passes over all three dropped messages and returns the SysEx; a dropped message
    // does not end the wait with 0.
    EXPECT_EQ(next(), 3);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3),
              (std::vector<uint8_t>{0xF0, 0x01, 0xF7}));

    // A null text marks rows that are not errors, where the last error is not checked.
    struct Row {
        const char* name;
        std::vector<uint8_t> datagram;
        int32_t result;
        const char* text;
    };
    // A datagram that starts with a channel status must be complete, with data bytes below 0x80.
    // One that starts with 0xF7 is accepted without an 0xF0, because a long frame arrives in
    // pieces and its end can stand alone. All rows share one session, so they also show that it
    // keeps working after each error.
    const Row rows[] = {
        {"note on without its velocity", {0x90, 0x3C}, -1, "MIDI input reported invalid data"},
        {"data byte with the top bit", {0x90, 0x3C, 0x80}, -1, "MIDI input reported invalid data"},
        {"one byte over a buffer", std::vector<uint8_t>(bufferBytes + 1, 0x01), -1,
         "Invalid MIDI buffer length"},
        {"empty", {}, 0, nullptr},
        {"the end of a long frame", {0xF7}, 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(script.send(row.datagram));
        EXPECT_EQ(next(), row.result);
        if (row.text != nullptr) {
            EXPECT_STREQ(ow_last_error(), row.text);
        }
    }
}

TEST_F(MIDIStandIn, ChannelMessagesGoOutAsTheirBytes) {
    void* session = openSession(nullptr, nullptr, performanceName);
    ASSERT_NE(session, nullptr) << ow_last_error();
    PortEnd monitor(readers(), "performance");
    ASSERT_TRUE(monitor.bindAsReader());

    // The three arguments of the send, and the datagram a monitor should see for them.
    struct Row {
        uint8_t status, a, b;
        std::vector<uint8_t> datagram;
    };
    const Row rows[] = {
        {0x90, 60, 100, {0x90, 0x3C, 0x64}},
        {0xC3, 5, 0, {0xC3, 0x05}},    // program change: two bytes
        {0xD0, 0x7F, 0, {0xD0, 0x7F}}, // channel pressure: two bytes
        {0xEF, 0x7F, 0x7F, {0xEF, 0x7F, 0x7F}},
    };
    for (const Row& row : rows) {
        // Cast to int so that the trace shows a number and not a character.
        SCOPED_TRACE(int(row.status));
        EXPECT_EQ(ow_midi_send_short(session, row.status, row.a, row.b), 1) << ow_last_error();
        std::vector<uint8_t> got;
        ASSERT_TRUE(monitor.receive(got));
        EXPECT_EQ(got, row.datagram);
    }
    // One value on each side of the accepted status range: 0xF8 is above 0xEF, and 0x7F is below
    // 0x80.
    for (uint8_t bad : {uint8_t{0xF8}, uint8_t{0x7F}}) {
        EXPECT_EQ(ow_midi_send_short(session, bad, 0, 0), 0);
        EXPECT_STREQ(ow_last_error(), "Invalid performance MIDI message");
    }
    // Each data byte is checked separately and must be at most 0x7F.
    EXPECT_EQ(ow_midi_send_short(session, 0x90, 0x80, 0), 0);
    EXPECT_EQ(ow_midi_send_short(session, 0x90, 0, 0x80), 0);
}

// The reader's queue holds a few datagrams (net.unix.max_dgram_qlen); a writer that finds it full waits for
// room, and gives up after two seconds of a reader that takes nothing.
TEST_F(MIDIStandIn, AWriterWaitsForRoomAtAReaderThatFallsBehindAndFailsWhenItNeverReads) {
    void* session = openSession(nullptr, nullptr, performanceName);
    ASSERT_NE(session, nullptr) << ow_last_error();
    constexpr int count = 100; // many times the queue
    {
        PortEnd monitor(readers(), "performance");
        ASSERT_TRUE(monitor.bindAsReader());
        auto reading = std::async(std::launch::async, [&] {
            // The late start lets the queue fill, so the writer has to wait for room at least once
            // instead of always finding some.
            std::this_thread::sleep_for(200ms);
            std::vector<int> keys;
            std::vector<uint8_t> got;
            // A message of the wrong size is stored as -1, which equals no key, so the comparison
            // below fails at that place. Keys run from 0 to 99 and so are all valid data bytes.
            while (keys.size() < count && monitor.receive(got))
                keys.push_back(got.size() == 3 ? got[1] : -1);
            return keys;
        });
        for (int key = 0; key < count; ++key)
            ASSERT_EQ(ow_midi_send_short(session, 0x90, uint8_t(key), 100), 1)
                << key << ": " << ow_last_error();
        std::vector<int> keys = reading.get();
        ASSERT_EQ(keys.size(), size_t(count));
        for (int key = 0; key < count; ++key)
            EXPECT_EQ(keys[size_t(key)], key);
        // Closing a reader leaves its socket file behind, and the next reader could not bind to
        // the same path while it exists.
        monitor.unlinkReader();
    }

    // Bound but never read: the first sends fill the queue and succeed, then one waits for room,
    // gives up and returns 0, which ends the loop.
    PortEnd stuck(readers(), "performance");
    ASSERT_TRUE(stuck.bindAsReader());
    auto started = Clock::now();
    int sent = 0;
    while (sent < count && ow_midi_send_short(session, 0x90, 60, 100) == 1)
        ++sent;
    EXPECT_LT(sent, count);
    EXPECT_STREQ(ow_last_error(), "Send performance: Resource temporarily unavailable (11)");
    // Measured from before the first send; the quick sends add little, so nearly all of this is
    // the one wait of two seconds. The upper limit also shows that the wait is not repeated for
    // each message.
    EXPECT_GE(Clock::now() - started, 1900ms);
    EXPECT_LT(Clock::now() - started, 10s);
}

TEST_F(MIDIStandIn, WithoutAReaderMessagesAreDropped) {
    void* session = openSession(nullptr, commandsName, performanceName);
    ASSERT_NE(session, nullptr) << ow_last_error();
    std::vector<uint8_t> message = sysEx(100);
    // Dropping counts as success: the sender gets 1 whether or not anybody listens.
    EXPECT_EQ(ow_midi_send_sysex(session, message.data(), 100), 1) << ow_last_error();
    EXPECT_EQ(ow_midi_send_short(session, 0x80, 60, 0), 1) << ow_last_error();

    // A socket file left by a reader that has gone counts as no reader.
    {
        PortEnd gone(readers(), "commands");
        ASSERT_TRUE(gone.bindAsReader());
    }
    // Confirms that the file really is still there; otherwise the send below would only repeat the
    // case of no socket file at all.
    ASSERT_TRUE(fs::exists(readers() / "commands"));
    EXPECT_EQ(ow_midi_send_sysex(session, message.data(), 100), 1) << ow_last_error();
}

TEST_F(MIDIStandIn, APortHasOneReaderAndTakesOverAStaleSocket) {
    void* first = openSession(feedbackName, nullptr, nullptr);
    ASSERT_NE(first, nullptr) << ow_last_error();
    // The first session is alive and holds the port, so this open must be refused, unlike the one
    // further down that meets a dead socket.
    EXPECT_EQ(openSession(feedbackName, nullptr, nullptr), nullptr);
    EXPECT_STREQ(ow_last_error(), "Open feedback: Address already in use (98)");
    // The refused open left the first reader's socket in place.
    PortEnd script(readers(), "feedback");
    ASSERT_TRUE(script.send({0xF0, 0x02, 0xF7}));
    std::vector<uint8_t> buffer(bufferBytes);
    EXPECT_EQ(ow_midi_receive(first, buffer.data(), bufferBytes, 1000), 3);

    closeSession(first);
    // An orderly close removes the socket file, so the stale one below can only come from the
    // reader named crashed.
    EXPECT_FALSE(fs::exists(readers() / "feedback"));
    {
        // Bound and then destroyed without unlinkReader(), which leaves the file behind as a
        // killed process would.
        PortEnd crashed(readers(), "feedback");
        ASSERT_TRUE(crashed.bindAsReader());
    }
    void* second = openSession(feedbackName, nullptr, nullptr);
    ASSERT_NE(second, nullptr) << ow_last_error();
    // Receiving this proves that the second session is bound to the path itself and did not merely
    // tolerate the old file.
    ASSERT_TRUE(script.send({0xF0, 0x03, 0xF7}));
    EXPECT_EQ(ow_midi_receive(second, buffer.data(), bufferBytes, 1000), 3);
}

TEST_F(MIDIStandIn, CallsThatTheSessionCannotServeFail) {
    void* performanceOnly = openSession(nullptr, nullptr, performanceName);
    ASSERT_NE(performanceOnly, nullptr) << ow_last_error();
    std::vector<uint8_t> buffer(bufferBytes);
    std::vector<uint8_t> message = sysEx(3);
    // Receive reports failure as -1 because 0 already means that nothing arrived; the send calls
    // use 0 for failure and 1 for success.
    EXPECT_EQ(ow_midi_receive(performanceOnly, buffer.data(), bufferBytes, 0), -1);
    EXPECT_STREQ(ow_last_error(), "Invalid MIDI receive call");
    EXPECT_EQ(ow_midi_send_sysex(performanceOnly, message.data(), 3), 0);
    EXPECT_STREQ(ow_last_error(), "Invalid command SysEx");

    void* both = openSession(feedbackName, commandsName, nullptr);
    ASSERT_NE(both, nullptr) << ow_last_error();
    // The buffer must have room for a full fragment of 65536 bytes; one byte less is refused even
    // though nothing is waiting.
    EXPECT_EQ(ow_midi_receive(both, buffer.data(), bufferBytes - 1, 0), -1);
    EXPECT_STREQ(ow_last_error(), "Invalid MIDI receive call");
    EXPECT_EQ(ow_midi_receive(both, nullptr, bufferBytes, 0), -1);
    EXPECT_EQ(ow_midi_send_short(both, 0x90, 60, 100), 0);
    EXPECT_STREQ(ow_last_error(), "Invalid performance MIDI message");

    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    // Valid four-byte messages, each with one framing byte replaced by an ordinary data byte, so
    // only that one rule is broken.
    std::vector<uint8_t> noStart = sysEx(4), noEnd = sysEx(4);
    noStart[0] = 0x01;
    noEnd[3] = 0x01;
    // Accepted lengths run from 2 to 1048576 bytes, both included. No reader is bound to the
    // commands port, so accepted messages are dropped and the 1 MiB row needs nobody to read it.
    const Row rows[] = {
        {"one byte", {0xF0}, 0},
        {"no F0 first", noStart, 0},
        {"no F7 last", noEnd, 0},
        {"one byte over 1 MiB", sysEx(1048577), 0},
        {"exactly 1 MiB", sysEx(1048576), 1},
        {"two bytes", {0xF0, 0xF7}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ow_midi_send_sysex(both, row.bytes.data(), static_cast<uint32_t>(row.bytes.size())),
                  row.result);
        if (row.result == 0) {
            EXPECT_STREQ(ow_last_error(), "Invalid command SysEx");
        }
    }

    // Nothing arrives: a wait of 0 answers at once, a wait of 20 ms after about that.
    auto started = Clock::now();
    EXPECT_EQ(ow_midi_receive(both, buffer.data(), bufferBytes, 0), 0);
    EXPECT_LT(Clock::now() - started, 100ms); // no wait; room for a loaded machine
    started = Clock::now();
    EXPECT_EQ(ow_midi_receive(both, buffer.data(), bufferBytes, 20), 0);
    // One millisecond under the requested wait, to allow for rounding.
    EXPECT_GE(Clock::now() - started, 19ms);
    EXPECT_LT(Clock::now() - started, 500ms);
}

TEST_F(MIDIStandIn, ThePortListIsCompactJsonInputsThenOutputs) {
    // An empty ports folder is a valid empty list, not an error.
    EXPECT_EQ(portsJson(), "[]");

    // Keys sort "a-commands" < "b-feedback" < "c-odd"; dot entries are being written and do not count.
    addPort("a-commands", commandsName);
    addPort("b-feedback", feedbackName);
    addPort("c-odd", "Tab\there \"quoted\" back\\slash Café");
    addPort(".c-partial", "half");
    EXPECT_EQ(
        portsJson(),
        "[{\"direction\":\"input\",\"id\":0,\"name\":\"Quill-Weave Orvik Commands\"},"
        "{\"direction\":\"input\",\"id\":1,\"name\":\"Quill-Weave Orvik Feedback\"},"
        "{\"direction\":\"input\",\"id\":2,\"name\":\"Tab\\u0009here \\\"quoted\\\" back\\\\slash Café\"},"
        "{\"direction\":\"output\",\"id\":0,\"name\":\"Quill-Weave Orvik Commands\"},"
        "{\"direction\":\"output\",\"id\":1,\"name\":\"Quill-Weave Orvik Feedback\"},"
        "{\"direction\":\"output\",\"id\":2,\"name\":\"Tab\\u0009here \\\"quoted\\\" back\\\\slash Café\"}]");

    // An unreadable device stops the list; it also never passes for a port, even one asked for by "".
    fs::create_directories(folder_ / "midi" / "ports" / "d-unreadable");
    EXPECT_EQ(portsJson(), "(null)");
    EXPECT_STREQ(ow_last_error(), "midiInGetDevCaps: Is a directory (21)");
    setHelperMode("none");
    void* session = openSession(feedbackName, nullptr, nullptr);
    EXPECT_NE(session, nullptr) << ow_last_error();
    EXPECT_EQ(openSession("", nullptr, nullptr), nullptr);
    EXPECT_STREQ(ow_last_error(), "Missing MIDI port: ");

    fs::remove(folder_ / "midi" / "ports" / "d-unreadable");
    // This key sorts ahead of "a-commands", which is why the error names device 0. A port with an
    // empty name fails the whole list rather than being left out.
    addPort("0-unnamed", "");
    EXPECT_EQ(portsJson(), "(null)");
    EXPECT_STREQ(ow_last_error(), "MIDI input device 0 has no name");
}
