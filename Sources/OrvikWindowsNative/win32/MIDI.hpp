// Seams of the Windows MIDI family: the table of system calls behind the MIDI session, the port lookup and
// the setup helper launch. Wine's WinMM lists no devices, so tests install fakes that offer devices, hand
// buffers back from a thread of their own, keep buffers, fail, or stand for the helper process and the
// clock.
#pragma once

#include <windows.h>

#include <mmsystem.h>

namespace ow {

// The WinMM entries are bound from winmm.dll at run time, as the layer binds its other optional system
// libraries; a missing one stays null and makes the family fail with "WinMM is not available".
struct MIDISystem {
    decltype(&midiInGetNumDevs) inputCount = nullptr;
    decltype(&midiOutGetNumDevs) outputCount = nullptr;
    decltype(&midiInGetDevCapsW) inputCaps = nullptr;
    decltype(&midiOutGetDevCapsW) outputCaps = nullptr;
    decltype(&midiInOpen) inputOpen = nullptr;
    decltype(&midiInPrepareHeader) inputPrepare = nullptr;
    decltype(&midiInAddBuffer) inputAddBuffer = nullptr;
    decltype(&midiInStart) inputStart = nullptr;
    decltype(&midiInStop) inputStop = nullptr;
    decltype(&midiInReset) inputReset = nullptr;
    decltype(&midiInUnprepareHeader) inputUnprepare = nullptr;
    decltype(&midiInClose) inputClose = nullptr;
    decltype(&midiOutOpen) outputOpen = nullptr;
    decltype(&midiOutPrepareHeader) outputPrepare = nullptr;
    decltype(&midiOutLongMsg) outputLongMessage = nullptr;
    decltype(&midiOutUnprepareHeader) outputUnprepare = nullptr;
    decltype(&midiOutShortMsg) outputShortMessage = nullptr;
    decltype(&midiOutReset) outputReset = nullptr;
    decltype(&midiOutClose) outputClose = nullptr;
    decltype(&midiOutGetErrorTextW) errorText = nullptr;
    decltype(&timeBeginPeriod) beginPeriod = nullptr;
    decltype(&timeEndPeriod) endPeriod = nullptr;

    // The receive event and its timed wait.
    decltype(&CreateEventW) createEvent = nullptr;
    decltype(&WaitForSingleObject) waitForEvent = nullptr;

    // The setup helper launch and the clock of every bounded wait.
    decltype(&GetModuleFileNameW) moduleFileName = nullptr;
    decltype(&CreateProcessW) createProcess = nullptr;
    decltype(&WaitForSingleObject) waitForProcess = nullptr;
    decltype(&TerminateProcess) terminateProcess = nullptr;
    decltype(&GetExitCodeProcess) exitCode = nullptr;
    decltype(&CloseHandle) closeHandle = nullptr;
    decltype(&GetTickCount64) tickCount = nullptr;
    decltype(&Sleep) sleep = nullptr;

    // Every entry is present.
    bool complete() const;
};

// This machine's calls, bound once per process; winmm.dll stays loaded for the process's life because a
// session kept after a failed close may still be called back.
const MIDISystem& machineMIDI();

// Makes later calls of the family use calls (copied); null restores the machine's. A session keeps the
// table it was opened with. For tests; not for use while another thread uses the family.
void useMIDI(const MIDISystem* calls);

} // namespace ow
