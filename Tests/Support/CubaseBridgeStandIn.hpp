// A Cubase bridge against the Linux stand-in, for the bridge's tests: a stand-in folder and a mapping
// folder of its own, the three loopback ports already made, a window inventory fixture with Cubase
// project windows, every event recorded, and a small MIDI Remote script played here over the ports. The
// test moves the clock: every tick is given its `now` and the bridge's clock reads the same value, or
// later by `stepCost`.
#pragma once

#include "CubaseBridge.hpp"
#include "EnvironmentVariables.hpp"
#include "EventLog.hpp"
#include "Eventually.hpp"
#include "Files.hpp"
#include "MIDIPorts.hpp"
#include "OrvikSysExStream.hpp"
#include "OrvikWire.hpp"
#include "ow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CubaseBridgeStandIn {

struct Event {
    std::string name;
    nlohmann::json details;
};

// Plays the MIDI Remote script at the other end of the loopback ports: reads what the host sends on the
// commands port, writes its own messages to the feedback port, and keeps the scope the host binds.
class Script {
public:
    Script() : handle_(ow_midi_open(OrvikWire::commandsPort, OrvikWire::feedbackPort, nullptr)) {}
    ~Script() {
        if (handle_ != nullptr) ow_midi_close(handle_);
    }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    bool open() const { return handle_ != nullptr; }

    // One message with "event", "version" 1, "epoch" and, once bound, "scope" added.
    void send(const std::string& event, nlohmann::json keys = nlohmann::json::object()) {
        keys["event"] = event;
        if (!keys.contains("version")) keys["version"] = 1;
        if (!keys.contains("epoch")) keys["epoch"] = epoch;
        if (scope && !keys.contains("scope")) keys["scope"] = *scope;
        sendFrame(OrvikWire::encode(keys.dump()));
    }

    // One frame as it stands, made by the test.
    void sendFrame(const std::vector<uint8_t>& frame) {
        ASSERT_EQ(ow_midi_send_sysex(handle_, frame.data(), static_cast<uint32_t>(frame.size())), 1)
            << ow_last_error();
    }

    // Everything the host sent since the last read, in order.
    std::vector<nlohmann::json> read() {
        std::vector<nlohmann::json> messages;
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            int32_t count = ow_midi_receive(handle_, buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
            if (count <= 0) break;
            for (const std::vector<uint8_t>& frame : stream_.receive({buffer.data(), static_cast<size_t>(count)})) {
                nlohmann::json message = nlohmann::json::parse(frame.begin(), frame.end());
                if (message.value("event", "") == "bind") scope = message["scope"].get<std::string>();
                messages.push_back(std::move(message));
            }
        }
        return messages;
    }

    void snapshot(const std::vector<std::string>& tracks) {
        nlohmann::json list = nlohmann::json::array();
        for (size_t i = 0; i < tracks.size(); ++i) list.push_back({{"index", i + 1}, {"name", tracks[i]}});
        send("snapshot", {{"sequence", ++sequence_}, {"complete", true}, {"tracks", list}});
    }

    void selection(int64_t index, const std::string& name) {
        send("selection", {{"sequence", ++sequence_}, {"valid", true}, {"index", index}, {"name", name}});
    }

    std::string epoch = "E1";
    std::optional<std::string> scope;

private:
    void* handle_;
    OrvikSysExStream stream_;
    int64_t sequence_ = 0;
};

// Each test: a stand-in folder and a mapping folder of its own, every event recorded, a fresh bridge.
class Fixture : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::path(ORVIK_TEST_WORK_DIR) / test->test_suite_name() / test->name();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "midi" / "ports");
        // The three loopback ports exist already, as after a successful setup: no helper is started.
        std::ofstream(folder_ / "midi" / "ports" / "feedback", std::ios::binary) << OrvikWire::feedbackPort;
        std::ofstream(folder_ / "midi" / "ports" / "commands", std::ios::binary) << OrvikWire::commandsPort;
        std::ofstream(folder_ / "midi" / "ports" / "performance", std::ios::binary) << OrvikWire::performancePort;
        ow::MIDIPorts::ensured = true;
        setVariable("ORVIK_STANDIN_DIR", Files::utf8FromPath(folder_));
        setVariable("LOCALAPPDATA", Files::utf8FromPath(folder_ / "local"));
        EventLog::setSink([this](const std::string& event, const nlohmann::json& details) {
            events_.push_back({event, details});
        });
        bridge_ = std::make_unique<CubaseBridge>([this] { return now_ + stepCost; }, gatedFiles(disk_));
    }

    // The state of the bridge's disk, shared with the save jobs' threads, one of which may still run a save the
    // bridge left unwatched when the test ends: while `gate` is held, every save's first write waits for
    // it (only those of a file whose name holds `heldOnly`, when that is set before); while `failing` is
    // set, that write fails as a full disk does.
    struct Disk {
        std::mutex gate;
        std::atomic<bool> failing = false;
        std::string heldOnly;
    };
    static MappingStore::FileAccess gatedFiles(std::shared_ptr<Disk> disk) {
        MappingStore::FileAccess files;
        files.writeTemporary = [disk, write = files.writeTemporary](const std::filesystem::path& file,
                                                                     std::string_view bytes) {
            std::unique_lock wait(disk->gate, std::defer_lock);
            if (disk->heldOnly.empty() || Files::utf8FromPath(file.filename()).find(disk->heldOnly) != std::string::npos)
                wait.lock();
            if (disk->failing) throw Files::Error("Could not write " + Files::utf8FromPath(file) + ": No space left on device");
            return write(file, bytes);
        };
        return files;
    }
    // Holds every save at its first write until the lock is released.
    std::unique_lock<std::mutex> holdDisk() { return std::unique_lock<std::mutex>(disk_->gate); }

    void TearDown() override {
        bridge_.reset();
        script_.reset();
        EventLog::resetSink();
        unsetVariable("ORVIK_STANDIN_DIR");
        unsetVariable("LOCALAPPDATA");
    }

    // The Cubase project windows, the first in the foreground; none closes them all.
    void showProjectWindows(const std::vector<std::pair<std::string, std::string>>& windows) {
        std::ofstream out(folder_ / "windows.txt", std::ios::binary | std::ios::trunc);
        if (!windows.empty()) out << "foreground " << windows.front().first << "\n";
        for (const auto& [handle, name] : windows)
            out << "window " << handle
                << "\nprocess 4242\nstarted 133512345678901234\n"
                   "executable C:\\\\Program Files\\\\Steinberg\\\\Cubase 13\\\\Cubase13.exe\n"
                   "title Cubase Pro Project - "
                << name << "\n";
    }

    // The project window alone, in the foreground unless another program is, with `childWindows` visible
    // child windows of Cubase under it.
    void showProjectWindow(const std::string& name, bool foreground = true) {
        const char* const cubase = "process 4242\n"
                                   "started 133512345678901234\n"
                                   "executable C:\\\\Program Files\\\\Steinberg\\\\Cubase 13\\\\Cubase13.exe\n";
        std::ofstream out(folder_ / "windows.txt", std::ios::binary | std::ios::trunc);
        out << "foreground " << (foreground ? "0x1a0" : "0x9990") << "\nwindow 0x1a0\n"
            << cubase << "title Cubase Pro Project - " << name << "\n";
        for (int child = 0; child < childWindows; ++child)
            out << "window 0x" << std::hex << 0x2000 + child << std::dec << "\nchild\nparent 0x1a0\n" << cubase;
    }

    // Makes the stand-in's loopback port fail an operation ("send" or "close") as a driver can, until
    // `recover`; `key` is the port's entry ("feedback", "commands" or "performance").
    void failPort(const std::string& key, const std::string& operation) {
        std::filesystem::create_directories(folder_ / "midi" / "failing");
        std::ofstream(folder_ / "midi" / "failing" / key, std::ios::binary | std::ios::trunc) << operation;
    }
    void recover(const std::string& key) { std::filesystem::remove(folder_ / "midi" / "failing" / key); }

    // The disk is taken to be quick: a tick that started a save is given again at the same time once the
    // save has ended, so that what tests see does not depend on how long the machine's disk takes.
    void tick(double time) {
        now_ = time;
        bridge_->tick(time);
        eventually([&] {
            if (!bridge_->mappings().saving()) return true;
            bridge_->tick(time);
            return false;
        });
    }
    // One tick alone, which may leave a save running.
    void tickOnce(double time) {
        now_ = time;
        bridge_->tick(time);
    }

    // The project window "Song" bound by the script, with the tracks settled and the first one selected;
    // the clock stands where commands see all of it current. The script starts with `activation`, as
    // `settle` does.
    void bindProject(const std::vector<std::string>& tracks, const std::string& activation = "hello") {
        showProjectWindow("Song");
        tick(0.0);
        ASSERT_TRUE(bridge_->linkOpen());
        script_ = std::make_unique<Script>();
        ASSERT_TRUE(script_->open()) << ow_last_error();
        settle(tracks, 0.0, activation);
        now_ = 2.4;
        events_.clear();
        bridge_->takeOSC();
    }

    // With the link open at `start`: the script says hello (or, where the host cannot tell that one
    // project alone is open, activates the one in the foreground), the host binds it, the tracks settle
    // and the first one is selected, seen by the tick 2.3 s after `start`.
    void settle(const std::vector<std::string>& tracks, double start, const std::string& activation = "hello") {
        script_->scope.reset();
        script_->send(activation, {{"driverRevision", "test"}});
        tick(start + 1.0);
        tick(start + 1.8);
        script_->read();
        ASSERT_TRUE(script_->scope) << "the host bound no scope";
        script_->snapshot(tracks);
        tick(start + 2.0);
        script_->snapshot(tracks);
        script_->selection(1, tracks.front());
        tick(start + 2.3);
        ASSERT_TRUE(bridge_->session().snapshot(start + 2.3)) << "the track list did not settle";
    }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const Event& event : events_) names.push_back(event.name);
        return names;
    }

    static std::vector<std::string> addresses(const std::vector<OSCMessage>& messages) {
        std::vector<std::string> found;
        for (const OSCMessage& message : messages) found.push_back(message.address);
        return found;
    }

    std::shared_ptr<Disk> disk_ = std::make_shared<Disk>();
    int childWindows = 0;
    // What the bridge's clock reads beyond the tick's `now`: the time every step seems to take.
    double stepCost = 0;
    std::filesystem::path folder_;
    double now_ = 0;
    std::vector<Event> events_;
    std::unique_ptr<CubaseBridge> bridge_;
    std::unique_ptr<Script> script_;
};

} // namespace CubaseBridgeStandIn
