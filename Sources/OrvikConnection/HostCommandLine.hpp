// The host's command line: the self test, the usage text, and the host run.
#pragma once

#include <string>
#include <vector>

// The usage text, without a final line feed.
extern const char* const usageText;

// Runs the host for the given arguments (the program's name excluded). Throws the error that ends the
// program: its text goes to standard error and the exit status is 1.
void runHost(const std::vector<std::string>& arguments);
