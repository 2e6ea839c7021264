#pragma once

#include <string_view>

namespace vl::privacy::unicode {

// The full case folding of a code point (Unicode's CaseFolding.txt, statuses C and F) in
// UTF-8, or an empty view when the code point folds to itself. "ß" and "ẞ" fold to "ss", the
// Kelvin sign to "k"; the Turkish "İ" and "ı" fold to a plain "i" (so do "I" and "i"), so a
// name matches however a Turkish or another keyboard wrote it.
std::string_view case_fold(char32_t c);

}  // namespace vl::privacy::unicode
