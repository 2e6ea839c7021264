#pragma once

#include <string>
#include <string_view>

namespace vl {

// Text from outside (a command line, a file, the environment) as it may be shown on a
// terminal: control characters (C0, DEL and C1), characters that reorder or hide text (the
// bidirectional controls, zero-width characters, line and paragraph separators) and bytes
// that are not UTF-8 are written as escapes ("\n", "\x1b", "\u202e", "\xff"), so that no
// escape sequence reaches the terminal; everything else, other scripts included, is kept.
std::string printable(std::string_view text);

}  // namespace vl
