#pragma once

#include <string_view>

namespace vl {

// The start-up's steps in the diagnostic log, to see what each costs:
// "start-up: <step>: <ms> ms after main (+<ms> ms); clock <ms since 1970>", the clock for
// tools that line the steps up with what they saw from outside (bench/desktop/measure.py).
// startup_begin() takes the time main began, and writes nothing: a command line answered
// before the program starts leaves no trace.
void startup_begin() noexcept;
void startup_mark(std::string_view step) noexcept;

}  // namespace vl
