// Proves on this machine that UDP loopback works the way the host needs it: an OSC ping and pong over
// IPv4 between two sockets, exclusive ownership of a bound port, a receive that times out, and an OSC
// ping over IPv6. Throws the first failing check's error and writes nothing; a pass writes the one
// "self-test-pass" event line.
#pragma once

void selfTest();
