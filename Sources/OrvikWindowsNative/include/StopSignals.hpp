// Ctrl-C, a termination request and the closing of the console, turned into a flag that the host's
// main loop reads before each turn, so that the host stops as on the front end's "stop": notes silenced,
// "stopped" written, the advertisement withdrawn. POSIX: SIGINT, SIGTERM and SIGHUP (a closed terminal);
// Windows: the console control events (Ctrl-C, Ctrl-Break, close, log-off, shut-down).
#pragma once

namespace StopSignals {

// Installs the handlers, once per process. A signal that the process was started ignoring (SIGINT or
// SIGHUP of a background job, nohup) stays ignored. A second Ctrl-C or signal of the same kind ends the
// process at once, for a host that no longer stops by itself. False when the system refused.
bool install();

// True once one of them has arrived.
bool received();

// Says that the host has finished its shutdown. Windows ends a process soon after its handler returns
// for the closing of the console, log-off or shut-down, so that handler waits for this; a no-op on POSIX.
void shutdownComplete();

} // namespace StopSignals
