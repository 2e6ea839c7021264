#pragma once

#include <string_view>

namespace vl {

// Where a program has no console of its own (a Windows GUI program started from a command
// prompt), connects standard output and error that lead nowhere to the console it was started
// from, so that what it prints there is seen. Elsewhere, and when they lead somewhere already
// (a pipe, a file), it does nothing.
void attach_parent_console();

// Tells the user why the program ends (a start that fails, a fatal error), where a program
// started from the desktop has no other way to: on Windows a message box (waited for),
// beside what the caller writes to standard error and the crash log. Elsewhere nothing:
// there the desktop reports what a program started from it writes to standard error.
void show_fatal_error(std::string_view title, std::string_view text);

}  // namespace vl
