// OrvikWindowsProbe: diagnoses the Windows side of Quill-Weave Orvik on the PC where Cubase runs.
#include "ProbeProgram.hpp"
#include "StandardStreams.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    StandardStreams::configure();
    return runProbe(std::vector<std::string>(argv + 1, argv + argc), ProbeConsole::standard());
}
