// MIDI ports through WinMM: one session holds up to three ports; SysEx input comes in 16 recycled buffers
// that the driver hands back through a callback and a completion ring; output is synchronous. Before any
// port opens, the setup helper OrvikNativeMidi.exe provisions the loopback ports (MIDIPorts).
#include "MIDI.hpp"

#include "../MIDIContract.hpp"
#include "../MIDIPorts.hpp"
#include "../Support.hpp"

#include "ow.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

namespace limit = ow::midiLimit;
namespace text = ow::midiText;

constexpr MMRESULT stillPlaying = MIDIERR_STILLPLAYING; // 65, the only result worth waiting out
// Upper bound on how long one SysEx send blocks its caller while the driver still holds the
// buffer; after that the buffer is kept with the session.
constexpr DWORD sendReleaseWaitMs = 2000;
// One allowance shared by all the input buffers at close, not one for each, so a stuck driver
// delays the close by about a second in total.
constexpr DWORD closeReleaseWaitMs = 1000;
constexpr DWORD retryPauseMs = 1;
constexpr UINT errorTextCapacity = 256;
constexpr DWORD modulePathCapacity = 32768; // the longest path Windows has, and its NUL
constexpr const char* winmmMissing = "WinMM is not available on this system";

// Neither variable is guarded by a lock, so a swap must not overlap with a call that reads the
// table. Sessions already open hold their own copy and are unaffected.
bool installed = false;
ow::MIDISystem installedCalls;

// Returns a reference to a table that useMIDI may overwrite; code that goes on using the calls
// after it returns has to copy the table, as open does.
const ow::MIDISystem& currentCalls() {
    return installed ? installedCalls : ow::machineMIDI();
}

// A name the library does not export gives null, which stays in the slot; complete() later turns
// that into a refusal to open instead of a call through null.
template <typename Function> void bind(HMODULE module, const char* name, Function& slot) {
    auto raw = reinterpret_cast<void (*)()>(GetProcAddress(module, name));
    slot = reinterpret_cast<Function>(raw);
}

// "<step>: <system text> (<code>)"; the output error-text call serves input results as well.
void failMultimedia(const ow::MIDISystem& system, const char* step, MMRESULT result) {
    // One unit more than the call is told about, so the text ends in a NUL even when the system
    // fills the whole capacity.
    char16_t words[errorTextCapacity + 1] = {};
    // A failed lookup must not hide the original failure: the words become empty and the message
    // still carries the step and the numeric code.
    if (system.errorText(result, reinterpret_cast<LPWSTR>(words), errorTextCapacity) != MMSYSERR_NOERROR)
        words[0] = 0;
    words[errorTextCapacity] = 0;
    ow::fail(std::string(step) + ": " + ow::utf8(words) + " (" + std::to_string(result) + ")");
}

// The port lookup and the helper launch over one call table.
class WindowsPorts final : public ow::MIDIPorts::System {
public:
    // Only a reference is kept, so the table must outlive this object; both users declare a local
    // copy of the table before it.
    explicit WindowsPorts(const ow::MIDISystem& system) : system_(system) {}

    uint32_t deviceCount(bool input) override { return input ? system_.inputCount() : system_.outputCount(); }

    // On failure the error text is already set and name is left untouched.
    bool readDeviceName(bool input, uint32_t id, std::string& name) override {
        // The product name field holds 32 characters with its NUL; one more keeps a full field terminated.
        char16_t product[MAXPNAMELEN + 1] = {};
        MMRESULT result;
        if (input) {
            MIDIINCAPSW caps{};
            result = system_.inputCaps(id, &caps, sizeof caps);
            // Copies the whole fixed field, 32 units into an array of 33, so the last unit stays
            // zero whatever the driver wrote.
            if (result == MMSYSERR_NOERROR) std::memcpy(product, caps.szPname, sizeof caps.szPname);
        } else {
            MIDIOUTCAPSW caps{};
            result = system_.outputCaps(id, &caps, sizeof caps);
            if (result == MMSYSERR_NOERROR) std::memcpy(product, caps.szPname, sizeof caps.szPname);
        }
        if (result != MMSYSERR_NOERROR) {
            failMultimedia(system_, input ? text::inputCaps : text::outputCaps, result);
            return false;
        }
        name = ow::utf8(product);
        return true;
    }

    // Runs the helper that lies beside the running executable and blocks until it ends or its time
    // is up. Only an exit code of 0 counts as success; every other outcome sets an error text and
    // returns false.
    bool runSetupHelper() override {
        // On the heap because the buffer takes 64 KB, too much to put on a caller's stack.
        std::vector<wchar_t> path(modulePathCapacity);
        DWORD length = system_.moduleFileName(nullptr, path.data(), modulePathCapacity);
        // Zero means the call failed. A result equal to the capacity means the path was cut off,
        // and a truncated path would name the wrong folder.
        if (length == 0 || length >= modulePathCapacity) {
            ow::fail(ow::MIDIPorts::helperNotLocated);
            return false;
        }
        std::wstring program(path.data(), length);
        size_t separator = program.find_last_of(L"\\/");
        if (separator == std::wstring::npos) {
            ow::fail(ow::MIDIPorts::helperNotLocated);
            return false;
        }
        // The separator stays with the folder, so "C:\Apps\host.exe" gives "C:\Apps\" and the
        // helper's name can be appended directly. Using the full path keeps the system from
        // searching other folders for the program.
        std::wstring folder = program.substr(0, separator + 1);
        std::wstring helper = folder + L"OrvikNativeMidi.exe";
        // The application is named explicitly, so the command line only becomes the helper's arguments;
        // Windows paths cannot hold a double quote, so the quoted path stays one argument.
        std::wstring commandLine = L"\"" + helper + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // The command line is passed through data() because CreateProcessW may write into that
        // buffer. No handles are inherited, and the helper starts with its own folder as working
        // directory.
        if (!system_.createProcess(helper.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW, nullptr, folder.c_str(), &startup, &process)) {
            ow::fail(ow::MIDIPorts::helperUnavailable);
            return false;
        }
        // Only the process handle is needed for the wait; the thread handle would otherwise leak.
        system_.closeHandle(process.hThread);
        bool succeeded = false;
        // A timeout and a failed wait are treated alike: the helper is ended, and the second wait
        // gives it a bounded time to be gone before its handle is closed. succeeded stays false on
        // this path.
        if (system_.waitForProcess(process.hProcess, ow::MIDIPorts::helperWaitMs) != WAIT_OBJECT_0) {
            system_.terminateProcess(process.hProcess, 1);
            system_.waitForProcess(process.hProcess, ow::MIDIPorts::helperKillWaitMs);
        } else {
            // Starts as a failure code, and the call's own result is checked too, so an unreadable
            // exit code cannot pass for success.
            DWORD code = 1;
            succeeded = system_.exitCode(process.hProcess, &code) && code == 0;
        }
        system_.closeHandle(process.hProcess);
        if (!succeeded) {
            ow::fail(ow::MIDIPorts::helperFailed);
            return false;
        }
        return true;
    }

    uint64_t ticksMs() override { return system_.tickCount(); }
    void sleepMs(uint32_t ms) override { system_.sleep(ms); }

private:
    // Not owned; see the constructor.
    const ow::MIDISystem& system_;
};

// One receive buffer with its header. header.lpData points at data in the same record, so a buffer
// must not be moved or copied once it is prepared.
struct InputBuffer {
    MIDIHDR header;
    uint8_t data[limit::bufferBytes];
    bool prepared; // must be unprepared before the memory may go
};

// One entry of the ring between the driver's callback and receive. The header belongs to a buffer
// of the session and is not owned here.
struct Completion {
    MIDIHDR* header; // null: an error report
    bool error;
};

// One outgoing SysEx message. header.lpData points into data, so the vector must not be resized
// after the header is filled; moving the owning pointer is harmless because the record itself
// stays put.
struct OutputBuffer {
    MIDIHDR header{};
    std::vector<uint8_t> data;
};

// The record behind a handle. The driver writes into the input buffers and calls back with the record
// as instance, so it stays where it is until the ports are closed.
struct Session {
    ow::MIDISystem system; // the calls it was opened with
    // For all three ports null means not open; closeSession relies on this to skip what a partly
    // failed open never reached.
    HMIDIIN input;
    // Carries SysEx only, through sendSysEx.
    HMIDIOUT commands;
    // Carries short channel messages only, through sendShort.
    HMIDIOUT performance;
    HANDLE ready; // auto-reset, signalled by the callback
    InputBuffer buffers[limit::inputBuffers];
    // Guards completed, completionRead, completionCount and inputError: a critical section because it is
    // one of the few calls a WinMM callback may make.
    CRITICAL_SECTION mutex;
    // As many slots as there are input buffers: a buffer is queued with the driver again only
    // after its entry was taken out, so each one needs at most one slot.
    Completion completed[limit::inputBuffers]; // oldest first from completionRead
    size_t completionRead;
    size_t completionCount;
    bool inputError; // invalid data or a full ring; reported once by the next receive
    // Buffers the driver did not give back; it may still read them, so they live as long as the session.
    std::vector<std::unique_ptr<OutputBuffer>> retained;
};

// Runs on the system's MIDI thread: only the lock and SetEvent, never a blocking or allocating call.
void CALLBACK inputArrived(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR parameter, DWORD_PTR) {
    // The instance value is the session pointer that openFeedback gave to the open call.
    auto* session = reinterpret_cast<Session*>(instance);
    // An error completion also hands a buffer back, so it goes into the ring like good data;
    // receive can then queue the buffer again.
    if (message == MIM_LONGDATA || message == MIM_LONGERROR) {
        EnterCriticalSection(&session->mutex);
        if (session->completionCount < limit::inputBuffers) {
            // The first free slot lies just behind the newest entry and wraps around: with 16
            // slots, a read position of 14 and 3 entries, the next goes to 17 % 16 = 1.
            size_t slot = (session->completionRead + session->completionCount) % limit::inputBuffers;
            session->completed[slot] = {reinterpret_cast<MIDIHDR*>(parameter), message == MIM_LONGERROR};
            ++session->completionCount;
        } else {
            session->inputError = true;
        }
        LeaveCriticalSection(&session->mutex);
        // Signalled after the lock is released, so a receiver that wakes at once does not run into
        // the lock still held here.
        SetEvent(session->ready);
    } else if (message == MIM_ERROR) {
        EnterCriticalSection(&session->mutex);
        session->inputError = true;
        LeaveCriticalSection(&session->mutex);
        SetEvent(session->ready);
    }
}

// An error report overtakes the buffers already in the ring.
bool takeCompletion(Session* session, Completion& entry) {
    bool taken = true;
    EnterCriticalSection(&session->mutex);
    if (session->inputError) {
        session->inputError = false;
        // The null header tells receive that there is no buffer to queue again. The flag is
        // cleared under the same lock, and any number of errors since the last call merge into one
        // report.
        entry = {nullptr, true};
    } else if (session->completionCount > 0) {
        entry = session->completed[session->completionRead];
        // Advances the oldest position and wraps it, so slot 15 is followed by slot 0; the
        // callback computes its slot from the same two numbers under the same lock.
        session->completionRead = (session->completionRead + 1) % limit::inputBuffers;
        --session->completionCount;
    } else {
        taken = false;
    }
    LeaveCriticalSection(&session->mutex);
    return taken;
}

// Closes whatever is open. False, with nothing freed, when the driver may still touch the session: a
// stop or reset it refused counts, since it may go on recording into the buffers and calling back even
// when every later call succeeds.
bool closeSession(Session* session) {
    // A reference into the session, so it must not be used after the delete at the end.
    const ow::MIDISystem& system = session->system;
    bool safe = true;
    if (session->input != nullptr) {
        if (system.inputStop(session->input) != MMSYSERR_NOERROR) safe = false;
        // Hands back every queued buffer.
        if (system.inputReset(session->input) != MMSYSERR_NOERROR) safe = false;
        // Fixed before the loop, so every buffer draws on the same allowance. Once it has passed,
        // each remaining buffer still gets one attempt.
        const uint64_t deadline = system.tickCount() + closeReleaseWaitMs;
        for (InputBuffer& buffer : session->buffers) {
            // An open that failed midway leaves later buffers unprepared, and those have nothing
            // to release.
            if (!buffer.prepared) continue;
            MMRESULT result = system.inputUnprepare(session->input, &buffer.header, sizeof buffer.header);
            // Only "still playing" can clear up by waiting; any other result ends the loop at
            // once.
            while (result == stillPlaying && system.tickCount() < deadline) {
                system.sleep(retryPauseMs);
                result = system.inputUnprepare(session->input, &buffer.header, sizeof buffer.header);
            }
            if (result == MMSYSERR_NOERROR) {
                buffer.prepared = false;
            } else {
                safe = false;
            }
        }
        if (system.inputClose(session->input) == MMSYSERR_NOERROR) {
            // Cleared as soon as the port is closed, so the stale handle is not used again if the
            // session has to be kept.
            session->input = nullptr;
        } else {
            safe = false;
        }
    }
    if (session->commands != nullptr) {
        if (system.outputReset(session->commands) != MMSYSERR_NOERROR) safe = false;
        // The reset above asks the driver to let go of pending output, so the buffers kept by
        // sendSysEx can be released now. One attempt is made for each, without waiting.
        for (const auto& buffer : session->retained)
            if (system.outputUnprepare(session->commands, &buffer->header, sizeof buffer->header) !=
                MMSYSERR_NOERROR)
                safe = false;
        if (system.outputClose(session->commands) == MMSYSERR_NOERROR) {
            session->commands = nullptr;
        } else {
            safe = false;
        }
    }
    if (session->performance != nullptr) {
        if (system.outputReset(session->performance) != MMSYSERR_NOERROR) safe = false;
        if (system.outputClose(session->performance) == MMSYSERR_NOERROR) {
            session->performance = nullptr;
        } else {
            safe = false;
        }
    }
    if (!safe) {
        ow::fail(text::closeRetained);
        return false;
    }
    // Null when creating the event was what made the open fail.
    if (session->ready != nullptr) system.closeHandle(session->ready);
    // Reached only when all ports are closed and nothing was refused, so no callback can still
    // enter the lock or signal the event.
    DeleteCriticalSection(&session->mutex);
    delete session;
    return true;
}

// Finds the one device with this name and opens it without a callback, since sends poll for
// completion. output is a field of the session, so an opened port is closed by closeSession even
// if a later step fails.
bool openOutput(Session* session, ow::MIDIPorts& ports, const char* name, const char* step,
                HMIDIOUT& output) {
    uint32_t id = 0;
    if (!ports.uniqueDevice(false, name, id)) return false;
    MMRESULT result = session->system.outputOpen(&output, id, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        // Whatever the failed call left in the handle must not be taken for an open port by
        // closeSession.
        output = nullptr;
        failMultimedia(session->system, step, result);
        return false;
    }
    return true;
}

// Opens the input port, hands all its buffers to the driver and starts recording. A failure
// returns at once without undoing earlier steps; open then calls closeSession, which releases
// exactly what was prepared.
bool openFeedback(Session* session, ow::MIDIPorts& ports, const char* name) {
    const ow::MIDISystem& system = session->system;
    uint32_t id = 0;
    if (!ports.uniqueDevice(true, name, id)) return false;
    // From here on the callback may use the session, so its lock and event must exist already.
    MMRESULT result = system.inputOpen(&session->input, id, reinterpret_cast<DWORD_PTR>(&inputArrived),
                                       reinterpret_cast<DWORD_PTR>(session), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        session->input = nullptr;
        failMultimedia(system, text::openFeedback, result);
        return false;
    }
    for (InputBuffer& buffer : session->buffers) {
        // The address and size have to be in the header before it is prepared, since preparing
        // works on the memory they describe.
        buffer.header.lpData = reinterpret_cast<LPSTR>(buffer.data);
        buffer.header.dwBufferLength = limit::bufferBytes;
        result = system.inputPrepare(session->input, &buffer.header, sizeof buffer.header);
        if (result != MMSYSERR_NOERROR) {
            failMultimedia(system, text::prepareFeedback, result);
            return false;
        }
        // Set before the buffer is queued, so that a failure to queue it still leads closeSession
        // to unprepare it.
        buffer.prepared = true;
        result = system.inputAddBuffer(session->input, &buffer.header, sizeof buffer.header);
        if (result != MMSYSERR_NOERROR) {
            failMultimedia(system, text::queueFeedback, result);
            return false;
        }
    }
    // Started last, with every buffer queued, so the first incoming message already finds room.
    result = system.inputStart(session->input);
    if (result != MMSYSERR_NOERROR) {
        failMultimedia(system, text::startFeedback, result);
        return false;
    }
    return true;
}

// Opens the ports that are named; a null name leaves that port closed. The ports are provisioned
// and awaited before the session is allocated, and any failure afterwards goes through one common
// cleanup.
void* open(const char* feedback, const char* commands, const char* performance) {
    // A copy, so a later useMIDI cannot change the calls during this open; the session receives
    // its own copy below.
    const ow::MIDISystem system = currentCalls();
    if (!system.complete()) {
        ow::fail(winmmMissing);
        return nullptr;
    }
    WindowsPorts lookup(system);
    ow::MIDIPorts ports(lookup);
    if (!ports.ensureNativePorts() || !ports.waitForPorts(feedback, commands, performance)) return nullptr;

    // Value-initialised: every handle null, every buffer header zero, the ring empty.
    auto* session = new (std::nothrow) Session();
    if (session == nullptr) {
        ow::fail("Allocation failed");
        return nullptr;
    }
    session->system = system;
    InitializeCriticalSection(&session->mutex);

    bool opened = false;
    // Auto-reset and initially unsignalled: one successful wait consumes the signal.
    session->ready = system.createEvent(nullptr, FALSE, FALSE, nullptr);
    if (session->ready == nullptr) {
        ow::fail(text::noReceiveEvent);
    } else {
        // The chain stops at the first failure, which keeps that step's error text. Feedback comes
        // last, so no input is recorded until both outputs are open.
        opened = (commands == nullptr ||
                  openOutput(session, ports, commands, text::openCommands, session->commands)) &&
                 (performance == nullptr ||
                  openOutput(session, ports, performance, text::openPerformance, session->performance)) &&
                 (feedback == nullptr || openFeedback(session, ports, feedback));
    }
    if (opened) return session;
    // The close may set its own text; the cause of the failed open is what the caller needs.
    std::string cause = ow_last_error();
    // The result is ignored on purpose: if the driver may still touch the session, it stays
    // allocated, and the caller gets null either way.
    closeSession(session);
    ow::fail(std::move(cause));
    return nullptr;
}

// Returns the number of bytes copied, 0 when nothing arrived, or -1 with an error text. It hands
// out one completed buffer per call.
int32_t receive(Session* session, uint8_t* bytes, uint32_t capacity, uint32_t waitMs) {
    // The caller's space must hold a full input buffer, so a message never has to be cut.
    if (session == nullptr || session->input == nullptr || bytes == nullptr ||
        capacity < limit::bufferBytes) {
        ow::fail(text::invalidReceive);
        return -1;
    }
    Completion entry{};
    // Looks in the ring before waiting, because several completions can arrive behind a single
    // signal and the event alone does not tell how many are left.
    if (!takeCompletion(session, entry)) {
        DWORD waited = session->system.waitForEvent(session->ready, waitMs);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) {
            ow::fail(text::waitFailed);
            return -1;
        }
        // The ring decides, not the wait's result: an entry that came in just at the timeout is
        // still delivered. A signal left over from an entry taken earlier can end the wait early,
        // so 0 may come before waitMs has passed.
        if (!takeCompletion(session, entry)) return 0;
    }
    if (entry.header == nullptr) {
        ow::fail(text::invalidInput);
        return -1;
    }
    const DWORD length = entry.header->dwBytesRecorded;
    if (length > capacity || length > limit::bufferBytes) {
        ow::fail(text::invalidLength);
        return -1;
    }
    // Copied before the buffer is queued again, because from then on the driver may overwrite it.
    if (!entry.error && length > 0) std::memcpy(bytes, entry.header->lpData, length);
    entry.header->dwBytesRecorded = 0;
    MMRESULT result = session->system.inputAddBuffer(session->input, entry.header, sizeof(MIDIHDR));
    if (result != MMSYSERR_NOERROR) {
        failMultimedia(session->system, text::requeueFeedback, result);
        return -1;
    }
    // Reported only after the buffer is back with the driver, so a damaged message does not cost
    // an input buffer.
    if (entry.error) {
        ow::fail(text::sysExInputError);
        return -1;
    }
    return static_cast<int32_t>(length);
}

// Sends one complete SysEx message and waits until the driver has released the buffer. Returns 1
// on success, or 0 with an error text.
int32_t sendSysEx(Session* session, const uint8_t* bytes, uint32_t length) {
    // The message must be framed by 0xF0 and 0xF7; the shortest accepted one is those two bytes
    // alone.
    if (session == nullptr || session->commands == nullptr || bytes == nullptr || length < 2 ||
        length > limit::largestSysEx || bytes[0] != 0xF0 || bytes[length - 1] != 0xF7) {
        ow::fail(text::invalidSysEx);
        return 0;
    }
    const ow::MIDISystem& system = session->system;
    // Room to keep the buffer is made first: once sent, it must never be freed for want of memory.
    session->retained.reserve(session->retained.size() + 1);
    auto buffer = std::make_unique<OutputBuffer>();
    // The driver gets a private copy, so the caller may reuse its bytes on return even when the
    // buffer has to be retained.
    buffer->data.assign(bytes, bytes + length);
    buffer->header.lpData = reinterpret_cast<LPSTR>(buffer->data.data());
    buffer->header.dwBufferLength = length;
    MMRESULT result = system.outputPrepare(session->commands, &buffer->header, sizeof buffer->header);
    if (result != MMSYSERR_NOERROR) {
        failMultimedia(system, text::prepareCommand, result);
        return 0;
    }
    // The result is kept and judged later: the header is prepared at this point and must be
    // unprepared whether or not the send was accepted.
    const MMRESULT sent = system.outputLongMessage(session->commands, &buffer->header, sizeof buffer->header);
    const uint64_t sentAt = system.tickCount();
    result = system.outputUnprepare(session->commands, &buffer->header, sizeof buffer->header);
    // Unprepare doubles as the completion test, since it answers "still playing" until the driver
    // is done. A difference of 1999 ms allows another try, 2000 ms ends the wait.
    while (result == stillPlaying && system.tickCount() - sentAt < sendReleaseWaitMs) {
        system.sleep(retryPauseMs);
        result = system.outputUnprepare(session->commands, &buffer->header, sizeof buffer->header);
    }
    // Checked before the send result, because ownership comes first: destroying the buffer here
    // would free memory the driver may still read. The reserve above ensures that this push_back
    // does not allocate.
    if (result != MMSYSERR_NOERROR) {
        session->retained.push_back(std::move(buffer));
        ow::fail(text::commandRetained);
        return 0;
    }
    if (sent != MMSYSERR_NOERROR) {
        failMultimedia(system, text::sendCommand, sent);
        return 0;
    }
    return 1;
}

// Sends one channel message. Status bytes from 0xF0 up are refused, as are data bytes with the
// high bit set.
int32_t sendShort(Session* session, uint8_t status, uint8_t a, uint8_t b) {
    if (session == nullptr || session->performance == nullptr || status < 0x80 || status > 0xEF || a > 0x7F ||
        b > 0x7F) {
        ow::fail(text::invalidShort);
        return 0;
    }
    // The status goes into the lowest byte and the data bytes above it: 0x90, 0x3C, 0x64 becomes
    // 0x00643C90.
    DWORD message = DWORD{status} | DWORD{a} << 8 | DWORD{b} << 16;
    MMRESULT result = session->system.outputShortMessage(session->performance, message);
    if (result != MMSYSERR_NOERROR) {
        failMultimedia(session->system, text::sendPerformance, result);
        return 0;
    }
    return 1;
}

} // namespace

namespace ow {

// True only when every entry is bound, so code behind this check can call through the table
// without testing single pointers. A new entry in the table must be added here as well.
bool MIDISystem::complete() const {
    return inputCount && outputCount && inputCaps && outputCaps && inputOpen && inputPrepare &&
           inputAddBuffer && inputStart && inputStop && inputReset && inputUnprepare && inputClose &&
           outputOpen && outputPrepare && outputLongMessage && outputUnprepare && outputShortMessage &&
           outputReset && outputClose && errorText && beginPeriod && endPeriod && createEvent &&
           waitForEvent && moduleFileName && createProcess && waitForProcess && terminateProcess &&
           exitCode && closeHandle && tickCount && sleep;
}

const MIDISystem& machineMIDI() {
    // Built once, on first use; the language makes concurrent first calls wait for the one that
    // builds it.
    static const MIDISystem machine = [] {
        MIDISystem calls;
        calls.createEvent = &CreateEventW;
        calls.waitForEvent = &WaitForSingleObject;
        calls.moduleFileName = &GetModuleFileNameW;
        calls.createProcess = &CreateProcessW;
        calls.waitForProcess = &WaitForSingleObject;
        calls.terminateProcess = &TerminateProcess;
        calls.exitCode = &GetExitCodeProcess;
        calls.closeHandle = &CloseHandle;
        calls.tickCount = &GetTickCount64;
        calls.sleep = &Sleep;
        // Searched only in the system folder, so a winmm.dll beside the program is not picked up.
        // The module is never freed, which keeps the bound pointers valid. If it does not load,
        // its entries stay null and complete() is false.
        HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (winmm != nullptr) {
            bind(winmm, "midiInGetNumDevs", calls.inputCount);
            bind(winmm, "midiOutGetNumDevs", calls.outputCount);
            bind(winmm, "midiInGetDevCapsW", calls.inputCaps);
            bind(winmm, "midiOutGetDevCapsW", calls.outputCaps);
            bind(winmm, "midiInOpen", calls.inputOpen);
            bind(winmm, "midiInPrepareHeader", calls.inputPrepare);
            bind(winmm, "midiInAddBuffer", calls.inputAddBuffer);
            bind(winmm, "midiInStart", calls.inputStart);
            bind(winmm, "midiInStop", calls.inputStop);
            bind(winmm, "midiInReset", calls.inputReset);
            bind(winmm, "midiInUnprepareHeader", calls.inputUnprepare);
            bind(winmm, "midiInClose", calls.inputClose);
            bind(winmm, "midiOutOpen", calls.outputOpen);
            bind(winmm, "midiOutPrepareHeader", calls.outputPrepare);
            bind(winmm, "midiOutLongMsg", calls.outputLongMessage);
            bind(winmm, "midiOutUnprepareHeader", calls.outputUnprepare);
            bind(winmm, "midiOutShortMsg", calls.outputShortMessage);
            bind(winmm, "midiOutReset", calls.outputReset);
            bind(winmm, "midiOutClose", calls.outputClose);
            bind(winmm, "midiOutGetErrorTextW", calls.errorText);
            bind(winmm, "timeBeginPeriod", calls.beginPeriod);
            bind(winmm, "timeEndPeriod", calls.endPeriod);
        }
        return calls;
    }();
    return machine;
}

void useMIDI(const MIDISystem* calls) {
    // Null switches back to the machine's calls; the old copy stays behind unused.
    installed = calls != nullptr;
    if (calls != nullptr) installedCalls = *calls;
}

} // namespace ow

extern "C" {

// An exception must not leave a C function, so running out of memory becomes an error text and a
// null handle.
void* ow_midi_open(const char* feedback, const char* commands, const char* performance) {
    try {
        return open(feedback, commands, performance);
    } catch (const std::bad_alloc&) {
        ow::fail("Allocation failed");
        return nullptr;
    }
}

// Closing null counts as success. A result of 0 means the session was kept in memory because the
// driver may still use it.
int32_t ow_midi_close(void* handle) {
    if (handle == nullptr) return 1;
    return closeSession(static_cast<Session*>(handle)) ? 1 : 0;
}

int32_t ow_midi_receive(void* handle, uint8_t* bytes, uint32_t capacity, uint32_t wait_ms) {
    return receive(static_cast<Session*>(handle), bytes, capacity, wait_ms);
}

int32_t ow_midi_send_sysex(void* handle, const uint8_t* bytes, uint32_t length) {
    try {
        return sendSysEx(static_cast<Session*>(handle), bytes, length);
    } catch (const std::bad_alloc&) {
        ow::fail("Allocation failed");
        return 0;
    }
}

int32_t ow_midi_send_short(void* handle, uint8_t status, uint8_t a, uint8_t b) {
    return sendShort(static_cast<Session*>(handle), status, a, b);
}

// Asks for a timer resolution of 1 ms or gives that request back; each successful enable needs one
// matching disable. It works without a session and returns 0 without setting an error text when
// the call is missing or refused.
int32_t ow_midi_run_timing(int32_t enable) {
    const ow::MIDISystem& system = currentCalls();
    auto request = enable != 0 ? system.beginPeriod : system.endPeriod;
    if (request == nullptr) return 0;
    return request(1) == TIMERR_NOERROR ? 1 : 0;
}

char* ow_ports_json(void) {
    try {
        // The copy must stay declared before lookup, which holds a reference to it.
        const ow::MIDISystem system = currentCalls();
        if (!system.complete()) {
            ow::fail(winmmMissing);
            return nullptr;
        }
        WindowsPorts lookup(system);
        return ow::MIDIPorts(lookup).json();
    } catch (const std::bad_alloc&) {
        ow::fail("Allocation failed");
        return nullptr;
    }
}

} // extern "C"
