// One run of OrvikWindowsProbe: the usage text, or exactly one mode, then the end. Every failure ends the
// run with one line "OrvikWindowsProbe: <sentence>" on the console's error stream; event lines written
// before it stay written, and an open MIDI session is released first.
#pragma once

#include "ProbeConsole.hpp"

#include <string>
#include <vector>

// Runs the arguments after the program's name and returns the exit status: 0 after the usage text or a
// mode that completed, 1 after a failure.
int runProbe(const std::vector<std::string>& arguments, const ProbeConsole& console);

// Seconds of the system's monotonic clock.
double probeTimeNow();
