// Outside text shown on a terminal: nothing in it can move the cursor, recolour, reorder or
// hide what is shown.
#include "base/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace vl {
namespace {

TEST(Printable, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"https://chat.example.com:8443/", "https://chat.example.com:8443/"},
        {"chät ✓ 日本 \U0001F600 C:\\Users", "chät ✓ 日本 \U0001F600 C:\\Users"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
        {" ~", " ~"},
        // C1 controls, the single-character CSI among them, and the characters around.
        {"\u0080\u009b2J\u009f\u00a0", "\\u0080\\u009b2J\\u009f\u00a0"},
        {"\u202eevil\u202c\u2066\u2069\u200b\u200f\u2028\u2029\ufeff\u061c",
         "\\u202eevil\\u202c\\u2066\\u2069\\u200b\\u200f\\u2028\\u2029\\ufeff\\u061c"},
        {"\u200a\u2010\u2065\u206a", "\u200a\u2010\u2065\u206a"},
        // Bytes that are not UTF-8: alone, cut short, overlong, surrogates, past U+10FFFF.
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xc0\x9b", "\\xc0\\x9b"},
        {"\xe0\x80\x9b", "\\xe0\\x80\\x9b"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xc2\x9b", "\\u009b"},
        {"\xe2\x82x", "\\xe2\\x82x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.text), c.shown) << c.shown;
    }
}

}  // namespace
}  // namespace vl
