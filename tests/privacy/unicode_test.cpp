// The engine's own Unicode tables and UTF-8 reading, against PCRE2's properties.
#include "privacy/unicode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "privacy/regex.h"
#include "tests/privacy/texts.h"

namespace vl::privacy {
namespace {

using testing_texts::every_code_point;

// The code points of `all` that the property class matches.
std::set<char32_t> matched(const char* property) {
    // The text holds every Unicode scalar value once, in increasing order, encoded as UTF-8, so a
    // match position maps straight back to one code point.
    const std::string& all = every_code_point();
    std::set<char32_t> out;
    // Each property pattern is a single character class, so every match covers exactly one
    // character, and decoding at its start gives the code point it matched.
    for (const MatchSpan& m : Regex(property).find_all(all, true)) {
        out.insert(unicode::decode(all, m.begin).code_point);
    }
    return out;
}

// For each property, the engine's own predicate is compared with the set PCRE2 matches, over every
// scalar value.
TEST(Unicode, PropertiesAgreeWithPcre2ForEveryCodePoint) {
    const struct {
        const char* property;
        bool (*has)(char32_t);
    } tables[] = {
        {R"(\p{White_Space})", unicode::is_white_space},
        {R"([\p{Alphabetic}\p{N}])", unicode::is_alphanumeric},
        {R"(\p{Nd})", unicode::is_decimal_digit},
    };
    const std::string& all = every_code_point();
    for (const auto& table : tables) {
        SCOPED_TRACE(table.property);
        const std::set<char32_t> expected = matched(table.property);
        std::size_t differences = 0;
        // The loop advances by each decoded character's length rather than by bytes, so every code
        // point is checked exactly once.
        for (std::size_t pos = 0; pos < all.size();) {
            const unicode::Char c = unicode::decode(all, pos);
            // The counter grows only on a mismatch, because of short-circuiting. Only the first
            // four mismatches are reported one by one, and the check below still fails on the full
            // count.
            if (table.has(c.code_point) != expected.contains(c.code_point) && ++differences < 5) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c.code_point);
            }
            pos += c.length;
        }
        EXPECT_EQ(differences, 0u);
    }
}

// Forward decoding must yield the scalar values in order, and stepping back from each character's
// end must land on its start.
TEST(Unicode, DecodesEveryCodePointBothWays) {
    const std::string& all = every_code_point();
    char32_t next = 0;
    std::size_t pos = 0;
    while (pos < all.size()) {
        const unicode::Char c = unicode::decode(all, pos);
        ASSERT_EQ(c.code_point, next) << pos;
        ASSERT_EQ(unicode::previous_start(all, pos + c.length), pos);
        pos += c.length;
        // Surrogates U+D800 to U+DFFF are not scalar values and are absent from the text, so the
        // expected value jumps from 0xD7FF to 0xE000.
        next = next == 0xD7FF ? 0xE000 : next + 1;
    }
    // Reaching 0x110000 shows that the text ends right after U+10FFFF, with nothing missing or
    // extra.
    EXPECT_EQ(next, 0x110000u);
}

TEST(Unicode, InvalidBytesDecodeOneAtATime) {
    struct Case {
        std::string text;
        std::size_t pos;
        char32_t code_point;
        std::size_t length;
    };
    // Each malformed sequence decodes to U+FFFD with length 1: a lone lead byte, a truncated
    // sequence, a form UTF-8 forbids, or a continuation byte with no lead. Decoding therefore
    // resumes at the very next byte.
    const Case cases[] = {
        {"\xFF", 0, 0xFFFD, 1},
        {"\xC3", 0, 0xFFFD, 1},
        {"\xC0\xAF", 0, 0xFFFD, 1},
        {"\xED\xA0\x80", 0, 0xFFFD, 1},
        {"\xF4\x90\x80\x80", 0, 0xFFFD, 1},
        {"\xE2\x82", 0, 0xFFFD, 1},
        {"a\xC3\xA9", 1, 0xE9, 2},
        {"\xC3\xA9", 1, 0xFFFD, 1},
    };
    for (const Case& c : cases) {
        const unicode::Char got = unicode::decode(c.text, c.pos);
        EXPECT_EQ(got.code_point, c.code_point) << testing::PrintToString(c.text);
        EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.text);
    }
    // Backwards, an invalid byte is a character of its own too.
    EXPECT_EQ(unicode::previous_start("a\xC3\xA9\xFF", 4), 3u);
    // From offset 3, the previous character is the two-byte é starting at offset 1, not its
    // trailing continuation byte.
    EXPECT_EQ(unicode::previous_start("a\xC3\xA9\xFF", 3), 1u);
    // A lone continuation byte at the start of the text is a character of its own, so stepping
    // back stops at 0.
    EXPECT_EQ(unicode::previous_start("\xA9", 1), 0u);
}

}  // namespace
}  // namespace vl::privacy
