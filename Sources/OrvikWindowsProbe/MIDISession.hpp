// The one native MIDI session of a "--capture" or "--note" run: either the two ports of the MIDI Remote
// link (feedback input, commands output) or the performance output alone. Every failure is a ProbeError
// with the native layer's text. The session is closed by close() or, when a failure unwinds the run, by
// the destructor, which never throws and reports a failed close as a "MIDI cleanup: " line.
#pragma once

#include "ProbeConsole.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

class MIDISession {
public:
    // The native calls the session makes, so that tests can stand in for a driver that fails.
    struct Native {
        void* (*open)(const char* feedback, const char* commands, const char* performance);
        int32_t (*close)(void* handle);
        int32_t (*receive)(void* handle, uint8_t* bytes, uint32_t capacity, uint32_t waitMs);
        int32_t (*sendSysEx)(void* handle, const uint8_t* bytes, uint32_t length);
        int32_t (*sendShort)(void* handle, uint8_t status, uint8_t a, uint8_t b);
        const char* (*lastError)();
    };
    // The ow_ functions.
    static const Native system;

    // The native layer's smallest receive capacity, and the longest wait of one receive.
    static constexpr uint32_t receiveCapacity = 65536;
    static constexpr uint32_t receiveWaitMs = 20;

    // Opens the link ports, or with performanceOnly the performance output alone. cleanup receives the
    // line of a close that fails in the destructor.
    MIDISession(bool performanceOnly, ProbeConsole::Writer cleanup, const Native& native = system);
    ~MIDISession();
    MIDISession(const MIDISession&) = delete;
    MIDISession& operator=(const MIDISession&) = delete;

    // The next input buffer of the feedback port; empty when none finished within receiveWaitMs.
    std::vector<uint8_t> receive();

    // One message to the script as one SysEx frame on the commands port. Throws JsonWriter::Error or
    // OrvikWire::WireError when the message cannot be framed, ProbeError when it cannot be written.
    void send(const nlohmann::json& message);

    // One channel message on the performance output.
    void sendShort(uint8_t status, uint8_t data1, uint8_t data2);

    // Closes the ports. The handle is dropped before the native call, so a second close does nothing,
    // also after one that failed: the native layer has taken the session back either way.
    void close();

    bool isOpen() const { return handle_ != nullptr; }

private:
    [[noreturn]] void fail() const;

    const Native& native_;
    ProbeConsole::Writer cleanup_;
    void* handle_ = nullptr;
    std::vector<uint8_t> buffer_;
};
