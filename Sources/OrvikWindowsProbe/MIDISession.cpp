/*
 * Passes each MIDI operation to a table of native function pointers and turns a failed status into
 * a ProbeError. The constructor opens one handle, which the later calls share until close() or the
 * destructor gives it back. Success is a non-null handle from open, a count of zero or more from
 * receive, and exactly 1 from the rest.
 */
#include "MIDISession.hpp"

#include "CubaseRemoteProtocol.hpp"
#include "OrvikWire.hpp"
#include "ProbeError.hpp"

#include "ow.h"

#include <string>

const MIDISession::Native MIDISession::system{ow_midi_open,       ow_midi_close,      ow_midi_receive,
                                               ow_midi_send_sysex, ow_midi_send_short, ow_last_error};

// Keeps a reference to native, not a copy, so the table must outlive the session.
MIDISession::MIDISession(bool performanceOnly, ProbeConsole::Writer cleanup, const Native& native)
    : native_(native), cleanup_(std::move(cleanup)) {
    handle_ = performanceOnly ? native_.open(nullptr, nullptr, OrvikWire::performancePort)
                              : native_.open(OrvikWire::feedbackPort, OrvikWire::commandsPort, nullptr);
    // Throwing here means the destructor never runs, so nothing tries to close a null handle.
    if (handle_ == nullptr) fail();
}

MIDISession::~MIDISession() {
    if (handle_ == nullptr) return;
    if (native_.close(handle_) != 1) {
        try {
            cleanup_(std::string("MIDI cleanup: ") + native_.lastError() + "\n");
        } catch (...) { // nothing may leave a destructor; the note is lost
        }
    }
}

std::vector<uint8_t> MIDISession::receive() {
    // The buffer keeps its full size between calls, so only the first resize allocates; the caller
    // gets a copy of just the count bytes written.
    buffer_.resize(receiveCapacity);
    int32_t count = native_.receive(handle_, buffer_.data(), receiveCapacity, receiveWaitMs);
    if (count < 0) fail();
    return {buffer_.begin(), buffer_.begin() + count};
}

void MIDISession::send(const nlohmann::json& message) {
    std::vector<uint8_t> frame = CubaseRemoteProtocol::frame(message);
    if (native_.sendSysEx(handle_, frame.data(), static_cast<uint32_t>(frame.size())) != 1) fail();
}

void MIDISession::sendShort(uint8_t status, uint8_t data1, uint8_t data2) {
    if (native_.sendShort(handle_, status, data1, data2) != 1) fail();
}

void MIDISession::close() {
    if (handle_ == nullptr) return;
    void* handle = handle_;
    handle_ = nullptr;
    if (native_.close(handle) != 1) fail();
}

void MIDISession::fail() const { throw ProbeError(native_.lastError()); }
