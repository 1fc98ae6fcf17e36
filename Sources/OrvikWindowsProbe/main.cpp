// OrvikWindowsProbe: diagnoses the Windows side of Quill-Weave Orvik on the PC where Cubase runs.
#include "ProbeProgram.hpp"
#include "StandardStreams.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    StandardStreams::configure();
    // Names and the usage text are UTF-8; a console would otherwise show them in its own code page.
    StandardStreams::showUtf8OnConsole();
    int status = runProbe(std::vector<std::string>(argv + 1, argv + argc), ProbeConsole::standard());
    // The console is the user's: it gets back its own code page, whether the run completed or failed.
    StandardStreams::restoreConsoleCodePage();
    return status;
}
