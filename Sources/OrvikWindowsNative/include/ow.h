/*
 * The native platform layer: the only door from the Orvik programs to the operating system's
 * sockets, DNS-SD, MIDI, window and hashing services.
 *
 * Every function is a plain C function. Failures are return values:
 *   - a function that creates a handle returns null;
 *   - a function that returns heap text returns null;
 *   - a function that performs one action returns 1 on success and 0 on failure;
 *   - a function that waits for input returns the byte count, 0 when nothing arrived in time, -1 on error;
 *   - a function that polls a state returns 0 while pending, 1 when done, -1 on failure.
 * A failing call leaves one sentence for ow_last_error() on the calling thread; a successful call never
 * changes it. Read it on the same thread, before the next call that may fail.
 *
 * Handles are opaque and belong to the layer: give them back only through their family's close or stop
 * function, which accepts null. Buffers passed in always belong to the caller.
 */
#ifndef ORVIK_OW_H
#define ORVIK_OW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's last failure text; never null, empty until something fails on this thread.
 * Valid until the next failure on this thread or the thread's end: copy it at once. */
const char* ow_last_error(void);

/* Releases a text returned by the layer (ow_ports_json, ow_windows_json). Null is ignored. */
void ow_free(char* text);

/* SHA-256 of length bytes at bytes into the 32 bytes at digest. Returns 1, or 0 when digest is null,
 * when bytes is null with a non-zero length, or when the hash provider failed. Never sets a failure
 * text. Null bytes with length 0 hash the empty message. Safe from any thread. */
int32_t ow_sha256(const uint8_t* bytes, uint32_t length, uint8_t* digest);

/* 1: this layer is present and usable. */
int32_t ow_supported(void);

/* ---- UDP: one dual-stack socket bound to a local port -------------------------------------------- */

/* Opens a UDP socket on port (0: any free port), IPv4 and IPv6 alike, with exclusive use of the port, and
 * asks for a receive buffer of 1 MiB (a system that grants less is no failure).
 * Returns the handle, or null ("bind UDP: ..." when the port is taken). */
void* ow_udp_open(uint16_t port);

/* Closes the socket and frees the handle; null is ignored. The handle must not be used again. */
void ow_udp_close(void* handle);

/* The bound local port; 0 for null. */
uint16_t ow_udp_port(void* handle);

/* Waits up to wait_ms for one datagram (0 only polls) and reads it into bytes (capacity at least 65,536).
 * On success host receives the sender's numeric address (at most 63 characters and a NUL; IPv4 senders
 * in dotted form, IPv6 with "%scope" when scoped) and port its port. Returns the datagram's length,
 * 0 when nothing arrived (or the datagram was empty; then host and port are set), -1 on error. */
int32_t ow_udp_receive(void* handle, uint8_t* bytes, uint32_t capacity, char* host, uint16_t* port,
                       uint32_t wait_ms);

/* Sends length bytes (1 to 65,507) as one datagram to the numeric address host and port. No name is ever
 * looked up. Returns 1 when the whole datagram went out, else 0. */
int32_t ow_udp_send(void* handle, const char* host, uint16_t port, const uint8_t* bytes, uint32_t length);

/* ---- DNS-SD advertisement: the host's "_quillweave-osc._udp" service instance ---------------------- */

/* Starts advertising the instance "<computer name>._quillweave-osc._udp.local" on the host
 * "<computer name>.local" at port, with one IPv4 address of an active network interface (the one the
 * system would use for multicast DNS, when it is up) and the TXT property txtvers=1. The computer name is
 * the system's, not an environment variable. Registration completes later on a system thread: poll
 * ow_discovery_status. Returns the handle, or null with one of: "Invalid discovery port" (port 0),
 * "DNS-SD is not available on this system", "Could not read computer name", "No active IPv4 network
 * interface for discovery", "Could not allocate DNS-SD service", "DNS-SD registration failed: <code>". */
void* ow_discovery_start(uint16_t port);

/* 0 while the registration is pending, 1 once it has succeeded, -1 when it failed ("DNS-SD callback
 * failed: <code>", set again on every poll until the caller stops it) or for null ("No DNS-SD
 * registration"). */
int32_t ow_discovery_status(void* handle);

/* Withdraws the advertisement and frees the handle: a pending registration is cancelled, a completed one
 * deregistered, a failed one simply freed. Returns 1 (also for null, doing nothing), or 0 with
 * "DNS-SD deregistration failed: <code>" (freed all the same), "DNS-SD cancellation timed out; context
 * retained until exit" or "DNS-SD deregistration timed out; context retained until exit" (after 3,000 ms
 * without the system's confirmation; the record stays allocated because the system may still call back
 * with it). Either way the handle must not be used again. */
int32_t ow_discovery_stop(void* handle);

/* ---- MIDI: loopback port provisioning, port list and port session ----------------------------- */

/* Opens a session holding any of three ports, each named exactly (byte for byte) and each null to leave
 * it out: the feedback input (SysEx read through ow_midi_receive), the commands output (SysEx sent with
 * ow_midi_send_sysex) and the performance output (channel messages sent with ow_midi_send_short).
 * First the setup helper OrvikNativeMidi.exe from the program's own folder makes the loopback ports
 * "Quill-Weave Orvik Feedback", "Quill-Weave Orvik Commands" and "Quill-Weave MIDI" exist: it runs at the
 * first open of the process, after a failed run, and whenever one of the three is missing or offered
 * twice (up to 16 s). Then the requested names get up to 5 s to appear. Returns the handle, or null with
 * "Native MIDI setup helper is unavailable; run Orvik Setup again.", "Native MIDI setup failed or timed
 * out. ...", "Could not locate native MIDI setup", "Missing MIDI port: <name>", "Ambiguous MIDI port
 * (quit loopMIDI when using native MIDI): <name>", "Could not create MIDI receive event", "WinMM is not
 * available on this system" or a step text "<step>: <system text> (<code>)". Open from one thread at a
 * time. */
void* ow_midi_open(const char* feedback, const char* commands, const char* performance);

/* Closes the ports and frees the handle. Returns 1 (also for null), or 0 with "Driver did not release all
 * MIDI resources; retained until process exit. Restart probe." when the driver kept something: the
 * session then stays allocated. Either way the handle must not be used again. */
int32_t ow_midi_close(void* handle);

/* Reads one finished input buffer: one SysEx message, or one fragment of at most 65,536 bytes of a longer
 * one (the fragments come in order), raw. capacity must be at least 65,536. Waits up to wait_ms when nothing
 * is pending. Returns the byte count, 0 when nothing finished in time (or the buffer was empty), -1 with
 * "Invalid MIDI receive call", "MIDI event wait failed", "MIDI input reported invalid data", "Invalid
 * MIDI buffer length", "MIDI SysEx input error; capture invalidated" (the frame stream is broken) or
 * "Requeue feedback: ...". Channel messages on the input are dropped. */
int32_t ow_midi_receive(void* handle, uint8_t* bytes, uint32_t capacity, uint32_t wait_ms);

/* Sends one SysEx message (F0 ... F7, 2 to 1,048,576 bytes) on the commands output and returns once the
 * driver has released it (bytes may be reused at once). Returns 1, or 0 with "Invalid command SysEx",
 * "Prepare command: ...", "Send command: ..." or "Command completion/unprepare failed; restart probe
 * (buffer retained safely)". */
int32_t ow_midi_send_sysex(void* handle, const uint8_t* bytes, uint32_t length);

/* Sends one channel message (status 0x80 to 0xEF, data bytes up to 0x7F; b is 0 for two-byte messages)
 * on the performance output. Returns 1, or 0 with "Invalid performance MIDI message" or
 * "Send performance: ...". */
int32_t ow_midi_send_short(void* handle, uint8_t status, uint8_t a, uint8_t b);

/* enable not 0 asks the system for a 1 ms timer resolution, 0 releases one such request; requests nest,
 * so pair them. Returns 1 when the system accepted, else 0 (no failure text). Any thread. */
int32_t ow_midi_run_timing(int32_t enable);

/* The MIDI devices as compact JSON: inputs then outputs, each in the system's order, as
 * [{"direction":"input","id":0,"name":"..."},...]; "[]" without devices. Returns the text (release with
 * ow_free), or null with "midiInGetDevCaps: ..."/"midiOutGetDevCaps: ..." (a device that cannot be read),
 * "MIDI input device <id> has no name"/"MIDI output device <id> has no name", "WinMM is not available on
 * this system" or "Allocation failed". */
char* ow_ports_json(void);

/* ---- Cubase window inventory ------------------------------------------------------------------- */

/* One snapshot, as compact JSON, of the visible windows of Cubase processes (image file name beginning
 * with "cubase" and ending with ".exe", in any case): top-level windows in the system's order, each
 * followed directly by its matching descendants, at most 128 in all. The keys, in this order:
 *   "foregroundHandle"  the foreground window at the start of the call
 *   "uiaStatus"         "not-requested", "bounded-sample", "COM-unavailable:<code>" (COM could not be
 *                       initialised on this thread) or "unavailable:<code>" (no automation client)
 *   "truncated"         true when a 129th window was found; the first 128 are listed
 *   "windows"           objects with "handle", "processId", "processStarted" (the process creation time
 *                       as a FILETIME count in decimal, "" when unreadable), "executable", "title",
 *                       "className", "parent", "topLevel", "owner", "foreground", "confirmedProjectPath"
 *                       (always null), "uia" (nodes with "name", "automationId", "className", "value",
 *                       "help", "legacyValue", "legacyDescription") and "uiaSampled".
 * Handles read "0x" and lower-case hex without leading zeros ("0x0" for none); status codes are signed
 * decimal.
 * include_uia not 0 samples each top-level window's UI Automation element and its first 24 children,
 * within 3,000 ms for the whole call; for that it initialises COM (multithreaded) on the calling thread
 * and ends it before returning. Sampling problems show only in the status and the nodes.
 * Returns the text (release with ow_free), or null with "EnumWindows failed: <code>" or
 * "Allocation failed". */
char* ow_windows_json(int32_t include_uia);

#ifdef __cplusplus
}
#endif

#endif
