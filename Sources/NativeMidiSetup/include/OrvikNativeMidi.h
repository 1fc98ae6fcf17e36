// The exports of the loopback MIDI port setup library (OrvikNativeMidi.dll). Any thread may call them;
// on_ensure and on_list block until done and use COM (multithreaded apartment) on the calling thread. A 0
// leaves the reason as the calling thread's text, which the caller reads at once with on_error.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
// Exported by OrvikNativeMidi.def, so the names stay undecorated.
#define ORVIK_NATIVE_MIDI_API
#else
#define ORVIK_NATIVE_MIDI_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the three loopback ports exist as required, 0 on failure.
ORVIK_NATIVE_MIDI_API int32_t on_ensure(void);

// The calling thread's last failure text (UTF-8, "" when nothing has failed on this thread). The library
// owns it; it stays valid until the next failing call on the same thread.
ORVIK_NATIVE_MIDI_API const char* on_error(void);

// Writes one line per basic-loopback endpoint to standard output: 1 after a complete listing, 0 on failure.
ORVIK_NATIVE_MIDI_API int32_t on_list(void);

#ifdef __cplusplus
}
#endif
