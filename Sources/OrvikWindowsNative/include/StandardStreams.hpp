// The process's standard streams as raw bytes. Event lines and front-end commands are UTF-8 with bare
// line feeds; on Windows the C runtime's text mode would turn LF into CR LF and stop reading at 0x1A,
// so the programs go through these calls instead of stdio.
#pragma once

#include <cstddef>
#include <string_view>

namespace StandardStreams {

// Puts the streams in the form the programs need: binary mode on Windows; on POSIX a reader that has
// gone makes a write fail instead of ending the process with SIGPIPE.
void configure();

// When standard output or standard error is a Windows console, sets the console's output code page to
// UTF-8, so that the UTF-8 a program writes reads right there (its output, or its failure line when only
// standard error is the console); true when the console shows UTF-8 then. Streams that are no console (a
// pipe, a file, POSIX) are left alone and give false. The code page belongs to the console, which the
// shell that started the program shares: restoreConsoleCodePage gives it back the one it had, as the
// program ends; Ctrl-C, Ctrl-Break and the closing of the console, which end the program before that, give
// it back themselves.
bool showUtf8OnConsole();
void restoreConsoleCodePage();

// Writes all bytes to standard output with no buffering in the process. False when the write failed
// (for instance a closed pipe); what was written before the failure stays written.
bool writeOutput(std::string_view bytes);

// The same for standard error.
bool writeError(std::string_view bytes);

// Reads what is available from standard input, blocking until at least one byte or the end of input.
// Returns the byte count, 0 at the end of input, -1 on a read error.
long readInput(char* buffer, size_t capacity);

} // namespace StandardStreams
