#pragma once

namespace vl {

// Where a program has no console of its own (a Windows GUI program started from a command
// prompt), connects standard output and error that lead nowhere to the console it was started
// from, so that what it prints there is seen. Elsewhere, and when they lead somewhere already
// (a pipe, a file), it does nothing.
void attach_parent_console();

}  // namespace vl
