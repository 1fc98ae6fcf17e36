// The Windows MIDI family against a fake WinMM, a fake setup helper process and a fake clock, since
// Wine's WinMM lists no devices. The fake driver keeps the queued input buffers as a driver does, hands
// them back through the session's callback from a thread of its own, and can keep buffers or fail any
// call; the helper process can fail to start, fail, or never end, in virtual time.
#include "MIDIPorts.hpp"
#include "Support.hpp"
#include "win32/MIDI.hpp"

#include "ow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr const char* feedbackName = "Quill-Weave Orvik Feedback";
constexpr const char* commandsName = "Quill-Weave Orvik Commands";
constexpr const char* performanceName = "Quill-Weave MIDI";
// The size of one input buffer. fakeInputPrepare refuses a header of any other length, so this has
// to stay equal to the buffer size the session uses, or each open with a feedback port fails at
// its first prepare.
constexpr uint32_t bufferBytes = 65536;
// MIDIERR_STILLPLAYING is 65, the result an unprepare gives while the driver still holds the
// buffer. The comments below that speak of "65" mean this value.
constexpr DWORD stillPlaying = MIDIERR_STILLPLAYING;

// Made-up values that no kernel call may receive. fakeCloseHandle picks these two out and only
// logs them, while other handles, such as the real receive event, go on to CloseHandle.
const HANDLE fakeProcess = reinterpret_cast<HANDLE>(uintptr_t{0x7001});
const HANDLE fakeThread = reinterpret_cast<HANDLE>(uintptr_t{0x7002});

struct FakeDevice {
    std::wstring name;
    MMRESULT caps = MMSYSERR_NOERROR; // what reading its capabilities answers
};

// One recorded process start. The strings are copies, because the pointers given to the process
// call need not stay valid after it returns, while the tests read them later.
struct Launch {
    std::wstring application, commandLine, folder;
    BOOL inherit = TRUE;
    DWORD flags = 0;
    void* environment = nullptr;
    // Whether the startup block was given and its cb held the size of STARTUPINFOW.
    bool startupSized = false;
};

// What the fakes answer and what they saw. The callback thread reaches the input queue, hence the lock.
struct FakeWinMM {
    // Guards the log, the counts, the failures, the queue and the prepared set. record, injected
    // and queuedCount take it themselves, and a std::mutex can't be locked twice by one thread, so
    // none of them may be called with it held.
    std::mutex lock;
    std::vector<std::string> log; // calls that matter for order, in order
    // Calls seen per name. The positions in failures are compared with these numbers, so they
    // count from the last clearLog, not from the start of the test.
    std::map<std::string, int> counts;
    // A call name to (which call fails, 0 for every one; the result it gives).
    std::map<std::string, std::pair<int, MMRESULT>> failures;

    // A device's place in its vector is its id. Inserting or removing an entry in front of it
    // therefore changes the id the session has to find.
    std::vector<FakeDevice> inputs, outputs;
    struct Later {
        uint64_t at;
        bool input;
        FakeDevice device;
    };
    std::vector<Later> later; // devices that appear once the clock reaches their time

    // Moves only in fakeSleep. A test that sees it unchanged has shown that the code never slept,
    // and waits of seconds cost no real time. Waits on the receive event are real and don't show
    // up here.
    uint64_t now = 1000000; // virtual milliseconds
    int sleeps = 0;

    std::wstring modulePath = L"C:\\Program Files\\Quill-Weave Orvik\\OrvikConnection.exe";
    std::optional<DWORD> moduleLength; // answered instead of the path's length
    BOOL createResult = TRUE;
    std::vector<Launch> launches;
    std::function<void()> helperRun; // what the helper does while it runs
    // The answer to a wait for the helper until fakeTerminateProcess has been called; from then on
    // the wait reports the process as ended.
    DWORD processWait = WAIT_OBJECT_0;
    std::vector<DWORD> processWaits;
    BOOL exitCodeResult = TRUE;
    DWORD exitCode = 0;
    std::vector<UINT> terminations;

    // Taken from the latest input open that succeeded. The fake holds one callback, so just one
    // session with a feedback input can be driven at a time.
    DWORD_PTR callback = 0, instance = 0;
    DWORD inputOpenFlags = 0;
    // Oldest first. The headers belong to the session; the fake stores their addresses and never
    // frees them.
    std::deque<MIDIHDR*> queued; // the driver's, until it hands them back
    std::set<MIDIHDR*> prepared;
    size_t resetKeeps = 0;     // buffers a reset does not hand back
    int inputStillPlaying = 0; // unprepares of the input answered 65 first
    // This and the flags below start at 1, not 0, so that finding the 0 of a null callback and of
    // CALLBACK_NULL proves the open really passed them.
    DWORD_PTR outputCallback = 1;
    DWORD outputOpenFlags = 1;
    std::vector<Bytes> longMessages;
    // The addresses the driver was given. They tell a copy from the caller's own bytes, and may be
    // read through only while the session still keeps that buffer.
    std::vector<const void*> longData;
    std::vector<DWORD> shortMessages;
    int outputStillPlaying = 0; // unprepares of the output answered 65 first
    bool outputKeeps = false;   // every unprepare of the output answers 65
    MMRESULT periodResult = TIMERR_NOERROR;
    bool eventFails = false;
    bool waitFails = false;

    void record(std::string entry) {
        std::lock_guard guard(lock);
        log.push_back(std::move(entry));
    }
    // Counts the call, then decides whether it fails. With failures["outOpen"] = {2,
    // MMSYSERR_ALLOCATED} the first output open succeeds, the second fails and a third would
    // succeed again; with 0 in place of 2 all of them fail. Takes the lock, so callers lock after
    // it, not before.
    MMRESULT injected(const std::string& name) {
        std::lock_guard guard(lock);
        int call = ++counts[name];
        auto failure = failures.find(name);
        if (failure != failures.end() && (failure->second.first == 0 || failure->second.first == call))
            return failure->second.second;
        return MMSYSERR_NOERROR;
    }
    // Runs at each device count, so a device shows up at the first count made at or after its
    // time. One due at 1000300 is still missing at 1000200 and present at 1000300. The ids can't
    // shift between a count and the capability reads that follow it.
    void admitLater() {
        for (auto it = later.begin(); it != later.end();) {
            if (it->at > now) {
                ++it;
                continue;
            }
            (it->input ? inputs : outputs).push_back(it->device);
            // erase gives the next element, which is why the loop header has no increment of its
            // own.
            it = later.erase(it);
        }
    }
    size_t queuedCount() {
        std::lock_guard guard(lock);
        return queued.size();
    }
};

// The WinAPI signatures have no room for a context pointer, so the fakes reach their state through
// this global. SetUp sets it and TearDown clears it once the leftover sessions are closed.
FakeWinMM* fake = nullptr;

// Inputs count from 0x100 and outputs from 0x200, so device 0 still has a non-null handle and the
// two kinds don't collide for the few devices used here.
HMIDIIN inputHandle(UINT id) {
    return reinterpret_cast<HMIDIIN>(uintptr_t{0x100} + id);
}
HMIDIOUT outputHandle(UINT id) {
    return reinterpret_cast<HMIDIOUT>(uintptr_t{0x200} + id);
}
// Undoes outputHandle, so the log can name the device: handle 0x202 is logged as output 2.
UINT outputId(HMIDIOUT handle) {
    return UINT(reinterpret_cast<uintptr_t>(handle) - 0x200);
}

// The product name field: 32 characters, terminated only when the name is shorter.
void fillName(WCHAR (&field)[MAXPNAMELEN], const std::wstring& name) {
    // Zeros go in first, because the copy below writes no terminator. A name of 32 or more
    // characters overwrites them all and leaves the field unterminated.
    std::fill(std::begin(field), std::end(field), 0);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), MAXPNAMELEN), field);
}

// Counting also lets the waiting devices in, so code that polls for a port has to count again each
// round to see one arrive.
UINT WINAPI fakeInputCount() {
    fake->admitLater();
    return UINT(fake->inputs.size());
}
UINT WINAPI fakeOutputCount() {
    fake->admitLater();
    return UINT(fake->outputs.size());
}
// A device set to fail returns before its name is written, so the caller's structure holds nothing
// usable. The size check catches a caller that passes the size of another structure.
MMRESULT WINAPI fakeInputCaps(UINT_PTR id, LPMIDIINCAPSW caps, UINT size) {
    if (id >= fake->inputs.size() || size != sizeof(MIDIINCAPSW)) return MMSYSERR_BADDEVICEID;
    if (fake->inputs[id].caps != MMSYSERR_NOERROR) return fake->inputs[id].caps;
    fillName(caps->szPname, fake->inputs[id].name);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fakeOutputCaps(UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size) {
    if (id >= fake->outputs.size() || size != sizeof(MIDIOUTCAPSW)) return MMSYSERR_BADDEVICEID;
    if (fake->outputs[id].caps != MMSYSERR_NOERROR) return fake->outputs[id].caps;
    fillName(caps->szPname, fake->outputs[id].name);
    return MMSYSERR_NOERROR;
}

// Logged before the injected failure is looked up, so an open that fails is in the log too. The
// callback, instance and handle are stored only on success.
MMRESULT WINAPI fakeInputOpen(LPHMIDIIN handle, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                              DWORD flags) {
    fake->record("inOpen " + std::to_string(id));
    if (MMRESULT result = fake->injected("inOpen")) return result;
    fake->callback = callback;
    fake->instance = instance;
    fake->inputOpenFlags = flags;
    *handle = inputHandle(id);
    return MMSYSERR_NOERROR;
}
// injected takes the lock, so it runs before the guard below. A failure returns before the header
// is marked, so the prepared set holds just the headers the session has to unprepare.
MMRESULT WINAPI fakeInputPrepare(HMIDIIN, LPMIDIHDR header, UINT size) {
    if (MMRESULT result = fake->injected("inPrepare")) return result;
    if (size != sizeof(MIDIHDR) || header->lpData == nullptr || header->dwBufferLength != bufferBytes)
        return MMSYSERR_INVALPARAM;
    std::lock_guard guard(fake->lock);
    header->dwFlags |= MHDR_PREPARED;
    fake->prepared.insert(header);
    return MMSYSERR_NOERROR;
}
// Accepts only a prepared header and puts it at the back, so buffers are filled in the order they
// were queued. Clearing MHDR_DONE matters for a buffer coming round again, since it still carries
// the flag from its last use.
MMRESULT WINAPI fakeInputAddBuffer(HMIDIIN, LPMIDIHDR header, UINT) {
    if (MMRESULT result = fake->injected("inAdd")) return result;
    std::lock_guard guard(fake->lock);
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~DWORD{MHDR_DONE};
    fake->queued.push_back(header);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fakeInputStart(HMIDIIN) {
    fake->record("inStart");
    return fake->injected("inStart");
}
MMRESULT WINAPI fakeInputStop(HMIDIIN) {
    fake->record("inStop");
    return fake->injected("inStop");
}

// Calls the session as the driver would, always with the handle of input 0, whichever input was
// opened; the session is told apart by the instance value. Run it with the lock free, so that a
// fake reached from the callback can take it.
void callBack(UINT message, DWORD_PTR parameter) {
    using Callback = void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
    auto function = reinterpret_cast<Callback>(fake->callback);
    function(inputHandle(0), message, fake->instance, parameter, 0);
}

// Hands every queued buffer back, empty, as a reset does (on the caller's thread, as WinMM may). An
// injected failure comes after that, so only the result tells that the driver refused the reset.
MMRESULT WINAPI fakeInputReset(HMIDIIN) {
    fake->record("inReset");
    std::vector<MIDIHDR*> returned;
    {
        std::lock_guard guard(fake->lock);
        // Hands back from the front, so the newest buffers are the ones kept. With 16 queued and
        // resetKeeps at 1, fifteen go back and the last stays in the queue, where
        // fakeInputUnprepare answers that it is still playing.
        while (fake->queued.size() > fake->resetKeeps) {
            MIDIHDR* header = fake->queued.front();
            fake->queued.pop_front();
            header->dwBytesRecorded = 0;
            header->dwFlags = (header->dwFlags | MHDR_DONE) & ~DWORD{MHDR_INQUEUE};
            returned.push_back(header);
        }
    }
    // The callbacks run after the lock is released; the headers were gathered in a list of their
    // own for that purpose.
    for (MIDIHDR* header : returned)
        callBack(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
    return fake->injected("inReset");
}
MMRESULT WINAPI fakeInputUnprepare(HMIDIIN, LPMIDIHDR header, UINT) {
    {
        std::lock_guard guard(fake->lock);
        // Counted by hand because the lock is already held and injected would take it again. An
        // entry for "inUnprepare" in failures therefore has no effect; use resetKeeps or
        // inputStillPlaying.
        ++fake->counts["inUnprepare"];
        // A queued header is refused however often it is tried, while the countdown below gives
        // way after its number of tries, counted over all headers together.
        if (std::find(fake->queued.begin(), fake->queued.end(), header) != fake->queued.end())
            return stillPlaying;
        if (fake->inputStillPlaying > 0) {
            --fake->inputStillPlaying;
            return stillPlaying;
        }
        fake->prepared.erase(header);
    }
    header->dwFlags &= ~DWORD{MHDR_PREPARED};
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fakeInputClose(HMIDIIN) {
    fake->record("inClose");
    return fake->injected("inClose");
}

// Like the input open: logged first, then failed or stored. The id in the log entry is what shows
// which port was chosen.
MMRESULT WINAPI fakeOutputOpen(LPHMIDIOUT handle, UINT id, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
    fake->record("outOpen " + std::to_string(id));
    if (MMRESULT result = fake->injected("outOpen")) return result;
    fake->outputCallback = callback;
    fake->outputOpenFlags = flags;
    *handle = outputHandle(id);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI fakeOutputPrepare(HMIDIOUT, LPMIDIHDR header, UINT) {
    if (MMRESULT result = fake->injected("outPrepare")) return result;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}
// The bytes are copied out before the injected result is given, so a refused message is still in
// longMessages. A header that was never prepared leaves only its log entry.
MMRESULT WINAPI fakeOutputLongMessage(HMIDIOUT, LPMIDIHDR header, UINT) {
    fake->record("outLong");
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    auto* data = reinterpret_cast<const uint8_t*>(header->lpData);
    fake->longMessages.emplace_back(data, data + header->dwBufferLength);
    fake->longData.push_back(data);
    return fake->injected("outLong");
}
// outputKeeps comes before the countdown and doesn't use it up. The count rises in either case, so
// a test can see how often the session tried.
MMRESULT WINAPI fakeOutputUnprepare(HMIDIOUT, LPMIDIHDR header, UINT) {
    ++fake->counts["outUnprepare"];
    if (fake->outputKeeps) return stillPlaying;
    if (fake->outputStillPlaying > 0) {
        --fake->outputStillPlaying;
        return stillPlaying;
    }
    header->dwFlags &= ~DWORD{MHDR_PREPARED};
    return MMSYSERR_NOERROR;
}
// A message is kept even when the injected result is a failure, so a refusal by the session itself
// shows as an empty list.
MMRESULT WINAPI fakeOutputShortMessage(HMIDIOUT, DWORD message) {
    fake->shortMessages.push_back(message);
    return fake->injected("outShort");
}
MMRESULT WINAPI fakeOutputReset(HMIDIOUT handle) {
    fake->record("outReset " + std::to_string(outputId(handle)));
    return fake->injected("outReset");
}
MMRESULT WINAPI fakeOutputClose(HMIDIOUT handle) {
    fake->record("outClose " + std::to_string(outputId(handle)));
    return fake->injected("outClose");
}
// A fixed wording in place of the system's, so that fakeText can predict whole failure texts in
// whatever language Windows runs.
MMRESULT WINAPI fakeErrorText(MMRESULT code, LPWSTR text, UINT capacity) {
    swprintf(text, capacity, L"Fake error %u", code);
    return MMSYSERR_NOERROR;
}
// Logs the period it is given, which shows that the session asks for the same number when
// beginning and when ending.
MMRESULT WINAPI fakeBeginPeriod(UINT period) {
    fake->record("timeBeginPeriod " + std::to_string(period));
    return fake->periodResult;
}
MMRESULT WINAPI fakeEndPeriod(UINT period) {
    fake->record("timeEndPeriod " + std::to_string(period));
    return fake->periodResult;
}

// Makes a real event unless told to fail. Receiving therefore blocks in real time and can be woken
// from another thread, unlike the sleeps and ticks, which are virtual.
HANDLE WINAPI fakeCreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual, BOOL initial, LPCWSTR name) {
    if (fake->eventFails) return nullptr;
    return CreateEventW(attributes, manual, initial, name);
}
DWORD WINAPI fakeWaitForEvent(HANDLE event, DWORD waitMs) {
    if (fake->waitFails) return WAIT_FAILED;
    return WaitForSingleObject(event, waitMs);
}

// Answers only for the running program, which a null module stands for. As in Windows, a path that
// doesn't fit is cut and terminated and the capacity is returned as its length.
DWORD WINAPI fakeModuleFileName(HMODULE module, LPWSTR buffer, DWORD capacity) {
    if (module != nullptr) return 0;
    const std::wstring& path = fake->modulePath;
    size_t copied = std::min<size_t>(path.size(), capacity - 1);
    std::copy_n(path.begin(), copied, buffer);
    buffer[copied] = 0;
    // Replaces the reported length only; the path is in the buffer all the same. A test can so
    // claim a failure (0) or a length too large without building such a path.
    if (fake->moduleLength) return *fake->moduleLength;
    return path.size() < capacity ? DWORD(path.size()) : capacity;
}
BOOL WINAPI fakeCreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                              LPSECURITY_ATTRIBUTES, BOOL inherit, DWORD flags, LPVOID environment,
                              LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION process) {
    // Logged and stored before the outcome is decided, so a start that fails still counts as a
    // launch.
    fake->record("launch");
    fake->launches.push_back({application ? application : L"", commandLine ? commandLine : L"",
                              folder ? folder : L"", inherit, flags, environment,
                              startup != nullptr && startup->cb == sizeof(STARTUPINFOW)});
    if (!fake->createResult) return FALSE;
    // The helper's whole work happens here, before the start returns. Ports it adds to later can
    // therefore carry times counted from the moment of the launch.
    if (fake->helperRun) fake->helperRun();
    process->hProcess = fakeProcess;
    process->hThread = fakeThread;
    return TRUE;
}
// Doesn't move the virtual clock, whatever time it is given; the times asked for are kept in
// processWaits. After a termination it reports the end at once, so waiting again after ending the
// helper succeeds.
DWORD WINAPI fakeWaitForProcess(HANDLE process, DWORD waitMs) {
    fake->record("wait process " + std::to_string(waitMs));
    fake->processWaits.push_back(waitMs);
    return process == fakeProcess && fake->terminations.empty() ? fake->processWait : WAIT_OBJECT_0;
}
BOOL WINAPI fakeTerminateProcess(HANDLE process, UINT code) {
    fake->record("terminate");
    fake->terminations.push_back(code);
    return process == fakeProcess;
}
BOOL WINAPI fakeExitCode(HANDLE process, LPDWORD code) {
    fake->record("exit code");
    if (process != fakeProcess || !fake->exitCodeResult) return FALSE;
    *code = fake->exitCode;
    return TRUE;
}
// Only the helper's two handles are logged. The receive event is a real one and has to be closed
// for real.
BOOL WINAPI fakeCloseHandle(HANDLE handle) {
    if (handle == fakeProcess || handle == fakeThread) {
        fake->record(handle == fakeProcess ? "close process" : "close thread");
        return TRUE;
    }
    return CloseHandle(handle);
}
ULONGLONG WINAPI fakeTickCount() {
    return fake->now;
}
// The one place where virtual time passes. Loops that sleep between checks end because of this; a
// loop that polled the tick count without sleeping would never end here.
VOID WINAPI fakeSleep(DWORD ms) {
    fake->now += ms;
    ++fake->sleeps;
}

// Builds a table that holds the fakes. A test may then replace or null single entries, and calls
// useMIDI again after doing so.
ow::MIDISystem fakeCalls() {
    ow::MIDISystem calls;
    calls.inputCount = &fakeInputCount;
    calls.outputCount = &fakeOutputCount;
    calls.inputCaps = &fakeInputCaps;
    calls.outputCaps = &fakeOutputCaps;
    calls.inputOpen = &fakeInputOpen;
    calls.inputPrepare = &fakeInputPrepare;
    calls.inputAddBuffer = &fakeInputAddBuffer;
    calls.inputStart = &fakeInputStart;
    calls.inputStop = &fakeInputStop;
    calls.inputReset = &fakeInputReset;
    calls.inputUnprepare = &fakeInputUnprepare;
    calls.inputClose = &fakeInputClose;
    calls.outputOpen = &fakeOutputOpen;
    calls.outputPrepare = &fakeOutputPrepare;
    calls.outputLongMessage = &fakeOutputLongMessage;
    calls.outputUnprepare = &fakeOutputUnprepare;
    calls.outputShortMessage = &fakeOutputShortMessage;
    calls.outputReset = &fakeOutputReset;
    calls.outputClose = &fakeOutputClose;
    calls.errorText = &fakeErrorText;
    calls.beginPeriod = &fakeBeginPeriod;
    calls.endPeriod = &fakeEndPeriod;
    calls.createEvent = &fakeCreateEvent;
    calls.waitForEvent = &fakeWaitForEvent;
    calls.moduleFileName = &fakeModuleFileName;
    calls.createProcess = &fakeCreateProcess;
    calls.waitForProcess = &fakeWaitForProcess;
    calls.terminateProcess = &fakeTerminateProcess;
    calls.exitCode = &fakeExitCode;
    calls.closeHandle = &fakeCloseHandle;
    calls.tickCount = &fakeTickCount;
    calls.sleep = &fakeSleep;
    return calls;
}

// The driver ends the oldest queued buffer with bytes (or only a recorded length) and calls back from a
// thread of its own, as the system's MIDI thread does.
MIDIHDR* finish(const Bytes& bytes, UINT message = MIM_LONGDATA,
                std::optional<DWORD> recorded = std::nullopt) {
    MIDIHDR* header = nullptr;
    {
        std::lock_guard guard(fake->lock);
        // With no buffer queued there is nothing to finish, and the null result tells that no
        // callback was made.
        if (fake->queued.empty()) return nullptr;
        header = fake->queued.front();
        fake->queued.pop_front();
    }
    // Nothing checks the length, so bytes must fit one buffer; play cuts longer messages first.
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(header->lpData));
    // A recorded length given by hand may differ from the bytes written. That is how a test
    // reports 65537 bytes without writing past the buffer.
    header->dwBytesRecorded = recorded.value_or(DWORD(bytes.size()));
    header->dwFlags = (header->dwFlags | MHDR_DONE) & ~DWORD{MHDR_INQUEUE};
    // Joined at once, so the session has taken the completion in before finish returns and the
    // next receive can rely on it. To finish a buffer during a receive, call finish from a further
    // thread.
    std::thread([header, message] { callBack(message, reinterpret_cast<DWORD_PTR>(header)); }).join();
    return header;
}

// A message longer than one buffer fills buffers one after another.
void play(const Bytes& message) {
    // 150000 bytes become buffers of 65536, 65536 and 18928. An empty message finishes none. Each
    // piece takes one queued buffer, and a piece that finds none left is dropped.
    for (size_t offset = 0; offset < message.size(); offset += bufferBytes)
        finish(Bytes(message.begin() + long(offset),
                     message.begin() + long(std::min(message.size(), offset + bufferBytes))));
}

// Data bytes run from 0 to 0x7E, so none looks like a status byte. The pattern repeats every 127
// bytes, which doesn't divide 65536, so the second buffer starts with 4 instead of 0 and swapped
// fragments are noticed. The length must be at least 2 for both end bytes to fit.
Bytes sysEx(size_t length, uint8_t seed = 0) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((i + seed) % 0x7F);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// The full text of a failed step, with the code both in the words and in brackets: fakeText("Open
// feedback", 4) is "Open feedback: Fake error 4 (4)".
std::string fakeText(const char* step, MMRESULT code) {
    return std::string(step) + ": Fake error " + std::to_string(code) + " (" + std::to_string(code) + ")";
}

// One text covers a helper that ends with an error, doesn't end, can't be waited for or has no
// readable exit code. A helper that can't be started has a text of its own.
const char* helperFailed =
    "Native MIDI setup failed or timed out. Quit loopMIDI to avoid duplicate Quill-Weave port "
    "names. Requires Windows 11 25H2+ and Microsoft's MIDI loopback component.";

// Each test starts as a new process would (nothing provisioned), with the three ports offered once.
class MIDIWin32 : public testing::Test {
protected:
    // fake has to be set before the table is put in use, since the fakes read it. ensured is
    // static and outlives a session, so without the reset a test would depend on whether an
    // earlier one had run the helper.
    void SetUp() override {
        fake = &fake_;
        calls_ = fakeCalls();
        ow::useMIDI(&calls_);
        ow::MIDIPorts::ensured = false;
        fake_.inputs = {{L"Quill-Weave Orvik Feedback"}};
        fake_.outputs = {{L"Quill-Weave Orvik Commands"}, {L"Quill-Weave MIDI"}};
    }
    // The sessions have to be closed while the fake table is still in use, because their handles
    // mean nothing to the real WinMM. fake goes last, as those closes still read it.
    void TearDown() override {
        for (void* session : sessions_)
            ow_midi_close(session);
        ow::useMIDI(nullptr);
        fake = nullptr;
    }

    // Remembers the session so that a test that stops at a failed ASSERT still has it closed by
    // TearDown. A null result is not kept.
    void* openSession(const char* feedback, const char* commands, const char* performance) {
        void* session = ow_midi_open(feedback, commands, performance);
        if (session != nullptr) sessions_.push_back(session);
        return session;
    }
    // Forgotten before the close, whatever its result: after a success the pointer is dead, and
    // after a failure it must not be closed a second time by TearDown.
    int32_t closeSession(void* session) {
        std::erase(sessions_, session);
        return ow_midi_close(session);
    }
    // Forgets the calls seen so far.
    void clearLog() {
        // The counts go too, so "the first call fails" means the first one after this. The
        // injected failures themselves stay; tests clear those separately.
        std::lock_guard guard(fake_.lock);
        fake_.log.clear();
        fake_.counts.clear();
    }

    FakeWinMM fake_;
    ow::MIDISystem calls_;
    std::vector<void*> sessions_;
};

} // namespace

TEST_F(MIDIWin32, OpensEachPortByItsExactNameCommandsThenPerformanceThenFeedback) {
    // Near misses stand before or beside the right ports: a longer name with the same beginning,
    // and one that differs only in letter case. Matching by prefix or ignoring case would open
    // input 0 or output 1 instead of 1 and 2.
    fake_.inputs = {{L"Quill-Weave Orvik Feedback 2"}, {L"Quill-Weave Orvik Feedback"}};
    fake_.outputs = {{L"Quill-Weave MIDI"}, {L"quill-weave orvik commands"}, {L"Quill-Weave Orvik Commands"}};
    void* session = openSession(feedbackName, commandsName, performanceName);
    ASSERT_NE(session, nullptr) << ow_last_error();

    // The order shown is that the helper has ended and its handles are closed before a port is
    // opened, and that input starts last, when both outputs are ready.
    EXPECT_EQ(fake_.log,
              (std::vector<std::string>{"launch", "close thread", "wait process 15000", "exit code",
                                        "close process", "outOpen 2", "outOpen 0", "inOpen 1", "inStart"}));
    EXPECT_EQ(fake_.outputCallback, 0u);
    EXPECT_EQ(fake_.outputOpenFlags, DWORD(CALLBACK_NULL));
    EXPECT_EQ(fake_.inputOpenFlags, DWORD(CALLBACK_FUNCTION));
    // The instance is the session itself, which is how a callback on the driver's thread finds its
    // way to it.
    EXPECT_EQ(fake_.instance, reinterpret_cast<DWORD_PTR>(session));
    // All 16 buffers of 64 KiB are prepared and queued, each with memory of its own.
    EXPECT_EQ(fake_.prepared.size(), 16u);
    EXPECT_EQ(fake_.queuedCount(), 16u);
    std::set<LPSTR> data;
    // A set drops repeated addresses, so a size of 16 means that no two headers share memory.
    for (MIDIHDR* header : fake_.queued)
        data.insert(header->lpData);
    EXPECT_EQ(data.size(), 16u);

    clearLog();
    EXPECT_EQ(closeSession(session), 1) << ow_last_error();
    // Input goes first, so no callback can arrive while the outputs are being closed. Each output
    // is reset before it is closed.
    EXPECT_EQ(fake_.log, (std::vector<std::string>{"inStop", "inReset", "inClose", "outReset 2", "outClose 2",
                                                   "outReset 0", "outClose 0"}));
    // Unpreparing isn't logged, so the empty set is the proof that all 16 headers were released.
    EXPECT_TRUE(fake_.prepared.empty());
}

TEST_F(MIDIWin32, TheHelperRunsAtTheFirstOpenAndAgainOnlyWhenAPortIsMissingOrDoubled) {
    struct Step {
        const char* name;
        std::function<void()> change;
        size_t launchesAfter;
        const char* textAfter; // left by the check although the open succeeds
    };
    // The steps build on each other: the change of one stays for the next, and launchesAfter is a
    // running total. The open asks for the commands port alone, so it succeeds even while another
    // of the three is missing or doubled; only the launch count and the text show what the check
    // found.
    const Step steps[] = {
        {"first open, ports already there", [] {}, 1, nullptr},
        {"ports intact", [] {}, 1, nullptr},
        {"a port went missing", [this] { fake_.outputs.pop_back(); }, 2,
         "Missing MIDI port: Quill-Weave MIDI"},
        {"still missing", [] {}, 3, "Missing MIDI port: Quill-Weave MIDI"},
        {"back again", [this] { fake_.outputs.push_back({L"Quill-Weave MIDI"}); }, 3, nullptr},
        {"offered twice", [this] { fake_.inputs.push_back({L"Quill-Weave Orvik Feedback"}); }, 4,
         "Ambiguous MIDI port (quit loopMIDI when using native MIDI): Quill-Weave Orvik Feedback"},
        {"single again", [this] { fake_.inputs.pop_back(); }, 4, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A known text is put in place first, so a step that should report nothing can be told
        // from one that wrote an error.
        ow::fail("before");
        step.change();
        void* session = openSession(nullptr, commandsName, nullptr);
        ASSERT_NE(session, nullptr) << ow_last_error();
        EXPECT_EQ(closeSession(session), 1);
        EXPECT_EQ(fake_.launches.size(), step.launchesAfter);
        EXPECT_STREQ(ow_last_error(), step.textAfter ? step.textAfter : "before");
    }
}

TEST_F(MIDIWin32, TheHelperIsStartedFromTheProgramsFolderAsOneQuotedArgument) {
    struct Row {
        std::wstring program, folder;
    };
    // The folder ends after the last separator, whether it is a slash or a backslash. In the third
    // path both kinds occur and the backslash comes last.
    const Row rows[] = {
        {L"C:\\Program Files\\Quill-Weave Orvik\\OrvikConnection.exe",
         L"C:\\Program Files\\Quill-Weave Orvik\\"},
        {L"Z:/work/build/OrvikWindowsProbe.exe", L"Z:/work/build/"},
        {L"C:\\Users\\Ana Lu\\Apps/Orvik\\OrvikConnection.exe", L"C:\\Users\\Ana Lu\\Apps/Orvik\\"},
    };
    for (const Row& row : rows) {
        // Narrowing character by character works because these paths are plain ASCII.
        SCOPED_TRACE(std::string(row.program.begin(), row.program.end()));
        // Without this only the first row would launch the helper, as the ports are intact for the
        // others.
        ow::MIDIPorts::ensured = false;
        fake_.launches.clear();
        fake_.modulePath = row.program;
        void* session = openSession(nullptr, nullptr, nullptr);
        ASSERT_NE(session, nullptr) << ow_last_error();
        EXPECT_EQ(closeSession(session), 1);
        ASSERT_EQ(fake_.launches.size(), 1u);
        const Launch& launch = fake_.launches[0];
        EXPECT_TRUE(launch.application == row.folder + L"OrvikNativeMidi.exe");
        // The path holds spaces, so without the quotes the helper would see its own path split
        // into several arguments.
        EXPECT_TRUE(launch.commandLine == L"\"" + row.folder + L"OrvikNativeMidi.exe\"");
        EXPECT_TRUE(launch.folder == row.folder);
        EXPECT_EQ(launch.inherit, FALSE);
        EXPECT_EQ(launch.flags, DWORD(CREATE_NO_WINDOW));
        EXPECT_EQ(launch.environment, nullptr);
        EXPECT_TRUE(launch.startupSized);
    }
}

TEST_F(MIDIWin32, AFailedHelperFailsTheOpenAtOnceAndTheNextOpenRunsItAgain) {
    const char* unavailable = "Native MIDI setup helper is unavailable; run Orvik Setup again.";
    const char* notLocated = "Could not locate native MIDI setup";
    struct Row {
        const char* name;
        std::function<void()> arrange;
        const char* text;
        size_t launches;
        std::vector<DWORD> waits;
        std::vector<UINT> terminations;
    };
    // Waits of 15000 and then 1000 belong together: the helper gets 15 s, is ended with code 1,
    // and gets one more second to go away. The last three rows fail before a process is started,
    // so they have no launch and no wait.
    const Row rows[] = {
        {"cannot be started", [this] { fake_.createResult = FALSE; }, unavailable, 1, {}, {}},
        {"exit code 2", [this] { fake_.exitCode = 2; }, helperFailed, 1, {15000}, {}},
        {"never ends", [this] { fake_.processWait = WAIT_TIMEOUT; }, helperFailed, 1, {15000, 1000}, {1}},
        {"wait fails", [this] { fake_.processWait = WAIT_FAILED; }, helperFailed, 1, {15000, 1000}, {1}},
        {"exit code unreadable", [this] { fake_.exitCodeResult = FALSE; }, helperFailed, 1, {15000}, {}},
        {"program path unreadable", [this] { fake_.moduleLength = 0; }, notLocated, 0, {}, {}},
        {"program path too long", [this] { fake_.moduleLength = 32768; }, notLocated, 0, {}, {}},
        {"program path without a folder",
         [this] { fake_.modulePath = L"OrvikConnection.exe"; },
         notLocated,
         0,
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh object supplies the starting values. They are copied one by one, because the
        // mutex inside makes the whole structure impossible to assign.
        FakeWinMM defaults;
        fake_.createResult = defaults.createResult;
        fake_.exitCode = defaults.exitCode;
        fake_.exitCodeResult = defaults.exitCodeResult;
        fake_.processWait = defaults.processWait;
        fake_.moduleLength = defaults.moduleLength;
        fake_.modulePath = defaults.modulePath;
        fake_.launches.clear();
        fake_.processWaits.clear();
        fake_.terminations.clear();
        clearLog();
        ow::MIDIPorts::ensured = false;
        row.arrange();

        const uint64_t before = fake_.now;
        EXPECT_EQ(openSession(nullptr, nullptr, performanceName), nullptr);
        EXPECT_STREQ(ow_last_error(), row.text);
        // Only sleeping moves this clock, and the fake process waits don't, so equality means that
        // the open never began polling for ports.
        EXPECT_EQ(fake_.now, before); // no wait for the ports
        EXPECT_EQ(fake_.launches.size(), row.launches);
        EXPECT_EQ(fake_.processWaits, row.waits);
        EXPECT_EQ(fake_.terminations, row.terminations);
        // A started process leaves no handle open; its thread handle goes before the wait.
        if (!row.waits.empty()) {
            // Checked only where a process was really started. Entry 0 of the log is the launch,
            // so entry 1 is the first thing done after it.
            EXPECT_EQ(std::count(fake_.log.begin(), fake_.log.end(), "close process"), 1);
            EXPECT_EQ(fake_.log.at(1), "close thread");
        }

        // ensured is left as the failed open left it. The extra launch counted below thus shows
        // that a failure doesn't mark the ports as set up.
        fake_.createResult = TRUE;
        fake_.exitCode = 0;
        fake_.exitCodeResult = TRUE;
        fake_.processWait = WAIT_OBJECT_0;
        fake_.moduleLength.reset();
        fake_.modulePath = defaults.modulePath;
        void* session = openSession(nullptr, nullptr, performanceName);
        ASSERT_NE(session, nullptr) << ow_last_error();
        EXPECT_EQ(closeSession(session), 1);
        EXPECT_EQ(fake_.launches.size(), row.launches + 1);
    }
}

TEST_F(MIDIWin32, RequestedPortsGetFiveSecondsToAppear) {
    // The helper's port shows up 300 ms after it ended: found at the fourth check, 100 ms apart.
    fake_.helperRun = [this] {
        fake_.inputs.clear();
        // The port is due 300 ms after the launch. Checks at 0, 100 and 200 ms miss it and the one
        // at 300 ms finds it, hence three sleeps.
        fake_.later.push_back({fake_.now + 300, true, {L"Quill-Weave Orvik Feedback"}});
    };
    uint64_t before = fake_.now;
    void* session = openSession(feedbackName, nullptr, nullptr);
    EXPECT_NE(session, nullptr) << ow_last_error();
    EXPECT_EQ(fake_.now - before, 300u);
    EXPECT_EQ(fake_.sleeps, 3);
    fake_.helperRun = nullptr;

    struct Row {
        const char* name;
        std::function<void()> arrange;
        const char* feedback;
        const char* performance;
        std::string text;
        size_t helperRuns; // a doubled port clears the mark, so the helper runs again
    };
    // The first open has marked the ports as set up, so these rows start without needing the
    // helper. In the last two the three usual ports are intact and only the requested name is not
    // found, so no helper run follows. An empty name is still a request, unlike null.
    const Row rows[] = {
        {"offered twice", [this] { fake_.outputs.push_back({L"Quill-Weave MIDI"}); }, nullptr,
         performanceName, "Ambiguous MIDI port (quit loopMIDI when using native MIDI): Quill-Weave MIDI", 1},
        {"letter case differs", [] {}, nullptr, "quill-weave midi", "Missing MIDI port: quill-weave midi", 0},
        // A device whose name cannot be read is no port at all, not even the one asked for by "".
        {"unreadable device",
         [this] {
             fake_.inputs.push_back({L"", MMSYSERR_NODRIVER});
         },
         "", nullptr, "Missing MIDI port: ", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake_.inputs = {{L"Quill-Weave Orvik Feedback"}};
        fake_.outputs = {{L"Quill-Weave Orvik Commands"}, {L"Quill-Weave MIDI"}};
        row.arrange();
        // Launches add up over the rows, so each row compares with its own starting count.
        size_t launches = fake_.launches.size();
        before = fake_.now;
        EXPECT_EQ(openSession(row.feedback, nullptr, row.performance), nullptr);
        EXPECT_EQ(ow_last_error(), row.text);
        // The wait has to last the full five seconds but may overrun by less than one polling step
        // of 100 ms.
        EXPECT_GE(fake_.now - before, 5000u);
        EXPECT_LT(fake_.now - before, 5100u);
        EXPECT_EQ(fake_.launches.size(), launches + row.helperRuns);
    }

    // Next to an unreadable device the right port still opens.
    fake_.inputs = {{L"", MMSYSERR_NODRIVER}, {L"Quill-Weave Orvik Feedback"}};
    fake_.outputs = {{L"Quill-Weave Orvik Commands"}, {L"Quill-Weave MIDI"}};
    EXPECT_NE(openSession(feedbackName, nullptr, nullptr), nullptr) << ow_last_error();
}

TEST_F(MIDIWin32, AFailedOpenClosesWhatItOpenedAndReportsTheCause) {
    ow::MIDIPorts::ensured = true; // the ports are intact: the log shows only the opening and closing
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string text;
        std::vector<std::string> closing; // after the failing call
    };
    // The expected closing covers just what had been opened. The second output open is the
    // performance port, so its failure closes output 0 alone. Once the input is open it is stopped
    // and reset as well, even if it was never started. The receive event fails before a port is
    // opened, so nothing is closed.
    const Row rows[] = {
        {"commands",
         [this] {
             fake_.failures["outOpen"] = {1, MMSYSERR_ALLOCATED};
         },
         fakeText("Open commands", MMSYSERR_ALLOCATED),
         {}},
        {"performance",
         [this] {
             fake_.failures["outOpen"] = {2, MMSYSERR_ALLOCATED};
         },
         fakeText("Open performance", MMSYSERR_ALLOCATED),
         {"outReset 0", "outClose 0"}},
        {"feedback",
         [this] {
             fake_.failures["inOpen"] = {1, MMSYSERR_ALLOCATED};
         },
         fakeText("Open feedback", MMSYSERR_ALLOCATED),
         {"outReset 0", "outClose 0", "outReset 1", "outClose 1"}},
        {"sixth buffer prepared",
         [this] {
             fake_.failures["inPrepare"] = {6, MMSYSERR_NOMEM};
         },
         fakeText("Prepare feedback buffer", MMSYSERR_NOMEM),
         {"inStop", "inReset", "inClose", "outReset 0", "outClose 0", "outReset 1", "outClose 1"}},
        {"third buffer queued",
         [this] {
             fake_.failures["inAdd"] = {3, MMSYSERR_INVALHANDLE};
         },
         fakeText("Queue feedback buffer", MMSYSERR_INVALHANDLE),
         {"inStop", "inReset", "inClose", "outReset 0", "outClose 0", "outReset 1", "outClose 1"}},
        {"start",
         [this] {
             fake_.failures["inStart"] = {1, MMSYSERR_ERROR};
         },
         fakeText("Start feedback", MMSYSERR_ERROR),
         {"inStop", "inReset", "inClose", "outReset 0", "outClose 0", "outReset 1", "outClose 1"}},
        {"receive event", [this] { fake_.eventFails = true; }, "Could not create MIDI receive event", {}},
        // The close's own failure does not hide the cause; the session is then kept, not freed.
        {"feedback, then the commands output will not close",
         [this] {
             fake_.failures["inOpen"] = {1, MMSYSERR_ALLOCATED};
             fake_.failures["outClose"] = {1, MMSYSERR_ERROR};
         },
         fakeText("Open feedback", MMSYSERR_ALLOCATED),
         {"outReset 0", "outClose 0", "outReset 1", "outClose 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake_.failures.clear();
        fake_.eventFails = false;
        row.arrange();
        // After arranging and before the open: the failure positions count from here, so calls
        // made by earlier rows must not be included.
        clearLog();
        EXPECT_EQ(openSession(feedbackName, commandsName, performanceName), nullptr);
        EXPECT_EQ(ow_last_error(), row.text);
        std::vector<std::string> log = fake_.log;
        // What follows the opening calls is the closing.
        auto failing = std::find_if(log.begin(), log.end(), [](const std::string& entry) {
            return entry.rfind("outOpen", 0) != 0 && entry.rfind("inOpen", 0) != 0 && entry != "inStart";
        });
        EXPECT_EQ(std::vector<std::string>(failing, log.end()), row.closing);
        // In the row where the sixth prepare fails, five buffers had been prepared already; those
        // have to be released too.
        EXPECT_TRUE(fake_.prepared.empty());
        EXPECT_EQ(fake_.queuedCount(), 0u);
    }
}

TEST_F(MIDIWin32, FinishedBuffersAreReadInOrderAndQueuedAgain) {
    void* session = openSession(feedbackName, nullptr, nullptr);
    ASSERT_NE(session, nullptr) << ow_last_error();
    Bytes buffer(bufferBytes);
    auto receive = [&](uint32_t waitMs) {
        return ow_midi_receive(session, buffer.data(), bufferBytes, waitMs);
    };

    // Two finished before the reads: both come at once, oldest first.
    finish({0xF0, 0x01, 0xF7});
    finish({0xF0, 0x02, 0x02, 0xF7});
    auto started = Clock::now();
    // Both completions came before the first wait, so the second receive has to find its buffer
    // without a new signal. The bound of one second below would be missed if it waited out its 5
    // s.
    EXPECT_EQ(receive(5000), 3);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{0xF0, 0x01, 0xF7}));
    EXPECT_EQ(receive(5000), 4);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0xF0, 0x02, 0x02, 0xF7}));
    EXPECT_LT(Clock::now() - started, 1s);
    // Each receive took a buffer and gave it back to the driver. The lengths below are 0 because a
    // buffer must not carry its old length into the next round.
    EXPECT_EQ(fake_.queuedCount(), 16u);
    for (MIDIHDR* header : fake_.queued)
        EXPECT_EQ(header->dwBytesRecorded, 0u);

    // Nothing pending: a wait of 0 answers at once, a wait of 20 ms after about that.
    started = Clock::now();
    EXPECT_EQ(receive(0), 0);
    EXPECT_LT(Clock::now() - started, 100ms);
    started = Clock::now();
    EXPECT_EQ(receive(20), 0);
    // The lower bound is half the wait, which leaves room for coarse system timers.
    EXPECT_GE(Clock::now() - started, 10ms);
    EXPECT_LT(Clock::now() - started, 1s);

    // A buffer that finishes during the wait ends it.
    std::thread driver([] {
        std::this_thread::sleep_for(50ms);
        finish({0xF0, 0x03, 0xF7});
    });
    started = Clock::now();
    EXPECT_EQ(receive(10000), 3);
    EXPECT_LT(Clock::now() - started, 5s);
    driver.join();

    // A message longer than a buffer arrives as its fragments, in order.
    Bytes message = sysEx(150000);
    play(message);
    Bytes joined;
    // 150000 bytes need three buffers, the last with 18928 bytes. The ASSERT keeps an error result
    // of -1 from being used as a length.
    for (int fragment = 0; fragment < 3; ++fragment) {
        int32_t length = receive(1000);
        ASSERT_GT(length, 0) << ow_last_error();
        joined.insert(joined.end(), buffer.begin(), buffer.begin() + length);
    }
    EXPECT_EQ(joined, message);

    // An empty buffer gives 0 and goes back into circulation.
    finish({});
    // A timeout gives 0 as well, so the result alone proves nothing. The full count of 16 is what
    // shows that the empty buffer was taken and queued again.
    EXPECT_EQ(receive(1000), 0);
    EXPECT_EQ(fake_.queuedCount(), 16u);
}

TEST_F(MIDIWin32, TheRingHoldsSixteenAndReportsAnOverflowBeforeThem) {
    void* session = openSession(feedbackName, nullptr, nullptr);
    ASSERT_NE(session, nullptr) << ow_last_error();
    MIDIHDR* first = nullptr;
    // Finishing all 16 without a read leaves the driver with no buffer and the session with a full
    // ring. The number in the middle byte lets the reads below check the order.
    for (uint8_t i = 0; i < 16; ++i) {
        MIDIHDR* header = finish({0xF0, i, 0xF7});
        if (i == 0) first = header;
    }
    // A seventeenth completion (a driver handing a buffer back twice) finds the ring full.
    std::thread([first] { callBack(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(first)); }).join();

    Bytes buffer(bufferBytes);
    // The overflow comes out ahead of the waiting buffers and costs none of them: all sixteen
    // follow, in order. The repeated completion isn't added, so the read after them gives 0 and no
    // buffer is queued twice.
    EXPECT_EQ(ow_midi_receive(session, buffer.data(), bufferBytes, 0), -1);
    EXPECT_STREQ(ow_last_error(), "MIDI input reported invalid data");
    for (uint8_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(int(i));
        ASSERT_EQ(ow_midi_receive(session, buffer.data(), bufferBytes, 0), 3) << ow_last_error();
        EXPECT_EQ(buffer[1], i);
    }
    EXPECT_EQ(ow_midi_receive(session, buffer.data(), bufferBytes, 0), 0);
    EXPECT_EQ(fake_.queuedCount(), 16u);
}

TEST_F(MIDIWin32, InputFaultsAreReportedOnceWithTheirTexts) {
    struct Row {
        const char* name;
        std::function<void()> arrange; // with the session open and all buffers queued
        int32_t result;
        std::string text;
        size_t queuedAfter;
        int32_t nextResult; // the receive after it
        bool copied;        // the bytes reached the caller's buffer
    };
    // queuedAfter tells where the finished buffer went. It is 15 if the buffer still waits to be
    // read or was taken out of use, and 16 if it was queued again or none was finished. In the
    // first row the error is reported first and the 3 bytes come with the next receive.
    const Row rows[] = {
        {"invalid short data overtakes a finished buffer",
         [] {
             finish({0xF0, 0x05, 0xF7});
             std::thread([] { callBack(MIM_ERROR, 0x643C90); }).join();
         },
         -1, "MIDI input reported invalid data", 15, 3, false},
        {"SysEx error: bytes discarded, buffer back in circulation",
         [] {
             finish({0xF0, 0x05, 0xF7}, MIM_LONGERROR);
         },
         -1, "MIDI SysEx input error; capture invalidated", 16, 0, false},
        {"recorded length over the buffer: not queued again",
         [] { finish({}, MIM_LONGDATA, bufferBytes + 1); }, -1, "Invalid MIDI buffer length", 15, 0, false},
        {"the buffer cannot be queued again",
         [this] {
             finish({0xF0, 0x05, 0xF7});
             fake_.failures["inAdd"] = {0, MMSYSERR_INVALHANDLE};
         },
         -1, fakeText("Requeue feedback", MMSYSERR_INVALHANDLE), 15, 0, true},
        {"the wait fails", [this] { fake_.waitFails = true; }, -1, "MIDI event wait failed", 16, -1, false},
        {"channel messages are dropped", [] { std::thread([] { callBack(MIM_DATA, 0x643C90); }).join(); }, 0,
         "before", 16, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* session = openSession(feedbackName, nullptr, nullptr);
        ASSERT_NE(session, nullptr) << ow_last_error();
        ow::fail("before");
        row.arrange();
        // The filler differs from the 0xF0 that starts the test messages, so the first byte shows
        // whether anything was copied. A failed requeue still delivers the bytes; a SysEx error
        // doesn't.
        Bytes buffer(bufferBytes, 0xAA);
        EXPECT_EQ(ow_midi_receive(session, buffer.data(), bufferBytes, 0), row.result);
        EXPECT_EQ(ow_last_error(), row.text);
        EXPECT_EQ(buffer[0], row.copied ? 0xF0 : 0xAA);
        EXPECT_EQ(fake_.queuedCount(), row.queuedAfter);
        // Lifted before the second receive, while waitFails stays on until after it. That is why
        // the row with the failing wait expects -1 twice.
        fake_.failures.clear();
        EXPECT_EQ(ow_midi_receive(session, buffer.data(), bufferBytes, 0), row.nextResult);
        fake_.waitFails = false;
        fake_.resetKeeps = 0;
        // The close has to succeed although one buffer may be out of circulation, since such a
        // buffer is not with the driver and can be unprepared.
        EXPECT_EQ(closeSession(session), 1) << ow_last_error();
    }
}

TEST_F(MIDIWin32, ReceiveNeedsAFeedbackInputAndAWholeBuffer) {
    // Two sessions can be open together here because this one has no input and so leaves the
    // fake's single callback to the other.
    void* outputsOnly = openSession(nullptr, commandsName, performanceName);
    void* feedback = openSession(feedbackName, nullptr, nullptr);
    ASSERT_NE(outputsOnly, nullptr) << ow_last_error();
    ASSERT_NE(feedback, nullptr) << ow_last_error();
    Bytes buffer(bufferBytes);
    struct Row {
        const char* name;
        void* session;
        uint8_t* bytes;
        uint32_t capacity;
    };
    // The buffer has to hold a whole 65536 bytes even when nothing is waiting. The three cases
    // share one text with the null handle.
    const Row rows[] = {
        {"no feedback input", outputsOnly, buffer.data(), bufferBytes},
        {"no bytes", feedback, nullptr, bufferBytes},
        {"capacity one short", feedback, buffer.data(), bufferBytes - 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ow_midi_receive(row.session, row.bytes, row.capacity, 0), -1);
        EXPECT_STREQ(ow_last_error(), "Invalid MIDI receive call");
    }
}

TEST_F(MIDIWin32, SysExIsSentFromACopyAndReturnsOnceTheDriverReleasedIt) {
    void* session = openSession(nullptr, commandsName, performanceName);
    ASSERT_NE(session, nullptr) << ow_last_error();
    Bytes message = sysEx(3);
    EXPECT_EQ(ow_midi_send_sysex(session, message.data(), 3), 1) << ow_last_error();
    ASSERT_EQ(fake_.longMessages.size(), 1u);
    EXPECT_EQ(fake_.longMessages[0], message);
    // Only the addresses are compared: the driver must be given the session's own copy, not the
    // caller's memory.
    EXPECT_NE(fake_.longData[0], message.data());

    struct Row {
        const char* name;
        Bytes bytes;
        int32_t result;
    };
    Bytes noStart = sysEx(4), noEnd = sysEx(4);
    noStart[0] = 0x01;
    noEnd[3] = 0x01;
    // Valid lengths run from 2 bytes, just F0 and F7, to 1048576 inclusive. In the row with one
    // byte over, the ends are right, so the length alone is the reason for refusing it.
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
        size_t sent = fake_.longMessages.size();
        EXPECT_EQ(ow_midi_send_sysex(session, row.bytes.data(), uint32_t(row.bytes.size())), row.result);
        // The result is 0 or 1, so it is also the number of messages that should have reached the
        // driver.
        EXPECT_EQ(fake_.longMessages.size(), sent + size_t(row.result));
        if (row.result == 0) {
            EXPECT_STREQ(ow_last_error(), "Invalid command SysEx");
        } else {
            EXPECT_EQ(fake_.longMessages.back(), row.bytes);
        }
    }
    EXPECT_EQ(ow_midi_send_sysex(session, nullptr, 3), 0);
    // SysEx goes to the commands output only. An open performance output is no substitute and
    // gives the same text as bad bytes.
    void* performanceOnly = openSession(nullptr, nullptr, performanceName);
    ASSERT_NE(performanceOnly, nullptr) << ow_last_error();
    EXPECT_EQ(ow_midi_send_sysex(performanceOnly, message.data(), 3), 0);
    EXPECT_STREQ(ow_last_error(), "Invalid command SysEx");

    // A buffer still playing is waited out in 1 ms steps.
    fake_.outputStillPlaying = 3;
    fake_.sleeps = 0;
    EXPECT_EQ(ow_midi_send_sysex(session, message.data(), 3), 1) << ow_last_error();
    // Three refusals mean three sleeps, and the fourth try succeeds.
    EXPECT_EQ(fake_.sleeps, 3);

    // Failures of the driver, with the buffer given back.
    fake_.failures["outLong"] = {0, MMSYSERR_INVALPARAM};
    EXPECT_EQ(ow_midi_send_sysex(session, message.data(), 3), 0);
    EXPECT_EQ(ow_last_error(), fakeText("Send command", MMSYSERR_INVALPARAM));
    // Assigning the map drops the failure of the long message, so only preparing fails now. The
    // unchanged count below shows that nothing was handed to the driver in that case.
    fake_.failures = {{"outPrepare", {0, MMSYSERR_NOMEM}}};
    size_t sent = fake_.longMessages.size();
    EXPECT_EQ(ow_midi_send_sysex(session, message.data(), 3), 0);
    EXPECT_EQ(ow_last_error(), fakeText("Prepare command", MMSYSERR_NOMEM));
    EXPECT_EQ(fake_.longMessages.size(), sent);
}

TEST_F(MIDIWin32, ABufferTheDriverKeepsIsRetainedUntilTheSessionEnds) {
    struct Row {
        const char* name;
        bool releasedByClose;
        int32_t closeResult;
    };
    const Row rows[] = {{"released when the port closes", true, 1}, {"never released", false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake_.outputKeeps = false;
        void* session = openSession(nullptr, commandsName, nullptr);
        ASSERT_NE(session, nullptr) << ow_last_error();
        Bytes message = sysEx(5);
        // Set after the open and before the send, so the driver takes the message but won't give
        // the buffer up.
        fake_.outputKeeps = true;
        uint64_t before = fake_.now;
        EXPECT_EQ(ow_midi_send_sysex(session, message.data(), 5), 0);
        EXPECT_STREQ(ow_last_error(),
                     "Command completion/unprepare failed; restart probe (buffer retained safely)");
        // The send tries for two virtual seconds and then reports failure although the bytes went
        // out. The ten milliseconds above that are slack for the last step.
        EXPECT_GE(fake_.now - before, 2000u);
        EXPECT_LT(fake_.now - before, 2010u);
        // The driver still has the bytes.
        EXPECT_EQ(Bytes(static_cast<const uint8_t*>(fake_.longData.back()),
                        static_cast<const uint8_t*>(fake_.longData.back()) + 5),
                  message);

        fake_.outputKeeps = !row.releasedByClose;
        // Drops the many tries of the send, so that the count below belongs to the close alone.
        clearLog();
        EXPECT_EQ(closeSession(session), row.closeResult);
        EXPECT_EQ(fake_.counts["outUnprepare"], 1); // once, without waiting
        if (row.closeResult == 0) {
            EXPECT_STREQ(
                ow_last_error(),
                "Driver did not release all MIDI resources; retained until process exit. Restart probe.");
        }
    }
}

TEST_F(MIDIWin32, ChannelMessagesArePackedStatusFirst) {
    void* session = openSession(nullptr, nullptr, performanceName);
    ASSERT_NE(session, nullptr) << ow_last_error();
    struct Row {
        uint8_t status, a, b;
        int32_t result;
        DWORD packed;
    };
    // The status takes the lowest byte, then the first and second data byte: 0x90, 60 (0x3C) and
    // 100 (0x64) give 0x643C90. Statuses from 0x80 to 0xEF pass; 0xF8 and 0x7F lie outside. A data
    // byte of 0x80 is refused in either place.
    const Row rows[] = {
        {0x90, 60, 100, 1, 0x643C90}, {0xC3, 5, 0, 1, 0x0005C3}, {0xEF, 0x7F, 0x7F, 1, 0x7F7FEF},
        {0x80, 0, 0, 1, 0x000080},    {0xF8, 0, 0, 0, 0},        {0x7F, 0, 0, 0, 0},
        {0x90, 0x80, 0, 0, 0},        {0x90, 0, 0x80, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.status));
        // Emptied for each row, so that a refused message has to leave the list empty.
        fake_.shortMessages.clear();
        EXPECT_EQ(ow_midi_send_short(session, row.status, row.a, row.b), row.result);
        if (row.result == 1) {
            EXPECT_EQ(fake_.shortMessages, std::vector<DWORD>{row.packed});
        } else {
            EXPECT_TRUE(fake_.shortMessages.empty());
            EXPECT_STREQ(ow_last_error(), "Invalid performance MIDI message");
        }
    }
    // Channel messages need the performance output; a session with just the commands output
    // refuses them as it does invalid bytes.
    void* commandsOnly = openSession(nullptr, commandsName, nullptr);
    ASSERT_NE(commandsOnly, nullptr) << ow_last_error();
    EXPECT_EQ(ow_midi_send_short(commandsOnly, 0x90, 60, 100), 0);
    EXPECT_STREQ(ow_last_error(), "Invalid performance MIDI message");

    fake_.failures["outShort"] = {0, MMSYSERR_NOTENABLED};
    EXPECT_EQ(ow_midi_send_short(session, 0x90, 60, 100), 0);
    EXPECT_EQ(ow_last_error(), fakeText("Send performance", MMSYSERR_NOTENABLED));
}

TEST_F(MIDIWin32, CloseWaitsForTheInputBuffersAndKeepsTheSessionWhenTheDriverDoesNotLetGo) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        int32_t result;
        uint64_t leastMs, mostMs;
    };
    // The given call (the first, second, ... of its name) fails.
    auto failing = [this](const char* call, int which) {
        return [this, call, which] { fake_.failures[call] = {which, MMSYSERR_ERROR}; };
    };
    // Thirty refusals at 1 ms each take 30 ms and end well. A buffer that never comes back is
    // given one second, after which the close fails. Refused stops, resets and closes fail it with
    // no waiting.
    const Row rows[] = {
        {"buffers released after a while", [this] { fake_.inputStillPlaying = 30; }, 1, 30, 40},
        {"a buffer the driver keeps", [this] { fake_.resetKeeps = 1; }, 0, 1000, 1010},
        {"the input will not close", failing("inClose", 1), 0, 0, 1},
        {"the commands output will not close", failing("outClose", 1), 0, 0, 1},
        {"the performance output will not close", failing("outClose", 2), 0, 0, 1},
        // A refused stop or reset may leave the driver recording into the buffers or calling back, even
        // when every later call succeeds: these four closes freed the session all the same.
        {"the input will not stop", failing("inStop", 1), 0, 0, 1},
        {"the input will not reset", failing("inReset", 1), 0, 0, 1},
        {"the commands output will not reset", failing("outReset", 1), 0, 0, 1},
        {"the performance output will not reset", failing("outReset", 2), 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* session = openSession(feedbackName, commandsName, performanceName);
        ASSERT_NE(session, nullptr) << ow_last_error();
        // Resets the call counts before the close. Otherwise the resets and closes of earlier rows
        // would be counted in, and position 1 or 2 would never come up again.
        clearLog();
        fake_.failures.clear();
        row.arrange();
        uint64_t before = fake_.now;
        EXPECT_EQ(closeSession(session), row.result);
        EXPECT_GE(fake_.now - before, row.leastMs);
        EXPECT_LE(fake_.now - before, row.mostMs);
        // Every step runs, whatever failed before it.
        EXPECT_EQ(fake_.log, (std::vector<std::string>{"inStop", "inReset", "inClose", "outReset 0",
                                                       "outClose 0", "outReset 1", "outClose 1"}));
        if (row.result == 0) {
            EXPECT_STREQ(
                ow_last_error(),
                "Driver did not release all MIDI resources; retained until process exit. Restart probe.");
        }
        fake_.failures.clear();
        fake_.resetKeeps = 0;
        fake_.inputStillPlaying = 0;
        // A kept session leaves its headers in the fake. If they stayed, the reset of the next
        // session would hand them to the wrong callback. The guard ends with this round, before
        // the next open needs the lock.
        std::lock_guard guard(fake_.lock);
        fake_.queued.clear();
        fake_.prepared.clear();
    }
}

TEST_F(MIDIWin32, TimerResolutionIsOneMillisecondRequestedAndReleased) {
    EXPECT_EQ(ow_midi_run_timing(1), 1);
    EXPECT_EQ(ow_midi_run_timing(0), 1);
    ow::fail("before");
    fake_.periodResult = TIMERR_NOCANDO;
    // Any value but 0 means begin, and it isn't used as the period: 7 still asks for 1 ms, as the
    // log shows. A refusal gives 0 and leaves the last error as it was.
    EXPECT_EQ(ow_midi_run_timing(7), 0);
    EXPECT_STREQ(ow_last_error(), "before");
    EXPECT_EQ(fake_.log,
              (std::vector<std::string>{"timeBeginPeriod 1", "timeEndPeriod 1", "timeBeginPeriod 1"}));
}

TEST_F(MIDIWin32, ThePortListIsCompactJsonInputsThenOutputs) {
    // Copies the text before giving it back to the library, which owns the way it is freed. A null
    // list becomes "(null)", so failures fit into the same table as results.
    auto list = [] {
        char* text = ow_ports_json();
        std::string copy = text != nullptr ? text : "(null)";
        ow_free(text);
        return copy;
    };
    fake_.inputs = {{L"Quill-Weave Orvik Feedback"}, {L"Caf\u00e9 \"Loop\" \\ \t"}};
    // A name filling the whole field has no terminator there.
    fake_.outputs = {{L"Quill-Weave Orvik Commands"}, {L"0123456789abcdef0123456789ABCDEF"}};
    EXPECT_EQ(list(), "[{\"direction\":\"input\",\"id\":0,\"name\":\"Quill-Weave Orvik Feedback\"},"
                      "{\"direction\":\"input\",\"id\":1,\"name\":\"Caf\xC3\xA9 \\\"Loop\\\" \\\\ \\u0009\"},"
                      "{\"direction\":\"output\",\"id\":0,\"name\":\"Quill-Weave Orvik Commands\"},"
                      "{\"direction\":\"output\",\"id\":1,\"name\":\"0123456789abcdef0123456789ABCDEF\"}]");

    struct Row {
        const char* name;
        std::vector<FakeDevice> inputs, outputs;
        std::string text;
    };
    // One device that can't be read or has no name fails the whole list, even beside good ones.
    // Opening a port is more lenient and passes over such a device.
    const Row rows[] = {
        {"no devices", {}, {}, "[]"},
        {"an output that cannot be read", {{L"In"}}, {{L"Out"}, {L"Bad", MMSYSERR_NODRIVER}}, "(null)"},
        {"an input without a name", {{L""}}, {}, "(null)"},
    };
    // Matched to the rows by position, so both arrays have to grow together. An empty text means
    // that the row's error isn't checked.
    const std::string texts[] = {"", fakeText("midiOutGetDevCaps", MMSYSERR_NODRIVER),
                                 "MIDI input device 0 has no name"};
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        fake_.inputs = rows[i].inputs;
        fake_.outputs = rows[i].outputs;
        EXPECT_EQ(list(), rows[i].text);
        if (!texts[i].empty()) {
            EXPECT_EQ(ow_last_error(), texts[i]);
        }
    }
}

TEST_F(MIDIWin32, StepTextsCarryTheSystemsWords) {
    // Only this entry becomes real; the ports and the failure stay faked. The table is put in use
    // again after the change.
    calls_.errorText = ow::machineMIDI().errorText;
    ASSERT_NE(calls_.errorText, nullptr) << "winmm.dll has no midiOutGetErrorTextW";
    ow::useMIDI(&calls_);
    fake_.failures["inOpen"] = {1, MMSYSERR_ALLOCATED};
    EXPECT_EQ(openSession(feedbackName, nullptr, nullptr), nullptr);
    std::string text = ow_last_error();
    const std::string head = "Open feedback: ", tail = " (4)";
    // The system's words vary with its language, so just the step in front and the code 4 behind
    // are compared. The length must exceed both together, which proves that some words stand
    // between them.
    ASSERT_GT(text.size(), head.size() + tail.size()) << text;
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(MIDIWin32, WithoutWinMMTheFamilyFailsClearly) {
    // Two missing entries stand for a WinMM that lacks functions. The open asks for no port at all
    // and still has to fail, because the calls are checked before the requests matter.
    calls_.inputOpen = nullptr;
    calls_.beginPeriod = nullptr;
    ow::useMIDI(&calls_);
    EXPECT_EQ(openSession(nullptr, nullptr, nullptr), nullptr);
    EXPECT_STREQ(ow_last_error(), "WinMM is not available on this system");
    EXPECT_EQ(ow_ports_json(), nullptr);
    EXPECT_STREQ(ow_last_error(), "WinMM is not available on this system");
    EXPECT_EQ(ow_midi_run_timing(1), 0);
    // The refusal comes before the helper, so no process is started for a session that could not
    // work.
    EXPECT_TRUE(fake_.launches.empty());

    // This machine's WinMM (Wine's) is complete.
    EXPECT_TRUE(ow::machineMIDI().complete());
}
