#pragma once

#include <cstddef>
#include <string_view>

namespace vl::privacy::unicode {

// One decoded character of a UTF-8 text. An invalid byte decodes as U+FFFD of length 1.
struct Char {
    char32_t code_point;
    std::size_t length;
};
Char decode(std::string_view text, std::size_t pos);
// Start of the character that ends just before `end` (a valid sequence, else one byte).
std::size_t previous_start(std::string_view text, std::size_t end);

// The White_Space property.
bool is_white_space(char32_t c);
// Alphabetic or Numeric (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);
// General category Nd.
bool is_decimal_digit(char32_t c);
// A word character as "\w" and "\b" of the detector patterns see it: Alphabetic, marks,
// Nd, connector punctuation, Join_Control (see translate_pattern in privacy/regex.h).
bool is_word_char(char32_t c);

}  // namespace vl::privacy::unicode
