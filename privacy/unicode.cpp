/*
 * Decodes UTF-8 one character at a time and sorts code points into the classes that matching
 * needs. decode checks the lead byte, the length, each continuation byte and the decoded range,
 * and turns any fault into U+FFFD of length 1, so a caller always moves forward. previous_start
 * steps back to a lead byte and asks decode to confirm it. The class tests answer ASCII inline and
 * send other code points to a Unicode property pattern, which is compiled once, on first use, as a
 * function-local static.
 */
#include "privacy/unicode.h"

#include <string>

#include "privacy/regex.h"

namespace vl::privacy::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A single-character class test backed by the regular-expression engine's Unicode tables.
// The compiled pattern is never destroyed, so threads may test up to the process's end.
class ClassTest {
  public:
    // The leading "^" anchors the class at the start of the one-character buffer. The Regex is
    // allocated and never freed, so the reference stays valid even during static destruction.
    explicit ClassTest(const std::string& char_class) : regex_(*new Regex("^" + char_class)) {}

    bool contains(char32_t c) const {
        char buf[4];
        // encode writes at most four bytes, so buf holds any code point, and the view covers only
        // the bytes written.
        return regex_.matches(std::string_view(buf, encode(c, buf)));
    }

  private:
    // Picks the UTF-8 form by range. For example, U+00E9 gives 0xC0|(0xE9>>6)=0xC3 and then
    // 0x80|(0xE9&0x3F)=0xA9.
    static std::size_t encode(char32_t c, char* out) {
        if (c < 0x80) {
            out[0] = static_cast<char>(c);
            return 1;
        }
        if (c < 0x800) {
            out[0] = static_cast<char>(0xC0 | (c >> 6));
            out[1] = static_cast<char>(0x80 | (c & 0x3F));
            return 2;
        }
        if (c < 0x10000) {
            out[0] = static_cast<char>(0xE0 | (c >> 12));
            out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (c & 0x3F));
            return 3;
        }
        out[0] = static_cast<char>(0xF0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (c & 0x3F));
        return 4;
    }

    const Regex& regex_;
};

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

// Needs pos < text.size(), because the lead byte is read without a check.
Char decode(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        return {b0, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong ASCII. Bytes above 0xF4
    // are left out because they would start a value above U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {kReplacement, 1};
    }
    // A sequence cut off by the end of the text yields one replacement byte, so the bytes after it
    // are decoded on their own.
    if (left < length) {
        return {kReplacement, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) {
            return {kReplacement, 1};
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // min rejects overlong forms. For example, E0 80 80 decodes to 0, which is below 0x800, so it
    // becomes U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {kReplacement, 1};
    }
    return {cp, length};
}

// Needs end >= 1. Example: for "aé" (61 C3 A9) with end 3, back 2 finds lead C3 at 1, and decode
// gives length 2, so it returns 1. A lead that decodes to another length stops the search, and the
// byte before end stands alone, just as decode treats a stray continuation byte.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // A valid sequence is at most four bytes long; look for its lead byte.
    for (std::size_t back = 2; back <= 4 && back <= end; ++back) {
        const std::size_t start = end - back;
        if (!is_continuation(static_cast<unsigned char>(text[start]))) {
            if (decode(text, start).length == back) {
                return start;
            }
            break;
        }
    }
    return end - 1;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range U+2000 to U+200A covers the spaces of different widths that the cases
            // above do not list.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) {
        // OR-ing 0x20 maps 'A'..'Z' onto 'a'..'z' and leaves lower case as it is, so one range
        // test covers both cases.
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    }
    // The static is initialised once, on the first non-ASCII call, and C++ makes that
    // initialisation thread-safe.
    static const ClassTest test("[\\p{Alphabetic}\\p{N}]");
    return test.contains(c);
}

bool is_decimal_digit(char32_t c) {
    if (c < 0x80) {
        return c >= '0' && c <= '9';
    }
    static const ClassTest test("\\p{Nd}");
    return test.contains(c);
}

bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
    }
    static const ClassTest test(R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])");
    return test.contains(c);
}

}  // namespace vl::privacy::unicode
