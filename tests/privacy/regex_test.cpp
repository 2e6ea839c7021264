// The regular-expression layer: Unicode shorthands translated for PCRE2, windows of search,
// UTF-8 checks.
#include "privacy/regex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/privacy/texts.h"

namespace vl::privacy {
namespace {

using namespace testing_texts;

// ---- Translation of the Unicode shorthands ----

bool matches(const Regex& regex, std::string_view text) {
    // find_all takes whether the text is valid UTF-8 as its second argument, so the helper works
    // it out with is_valid_utf8 rather than assuming it.
    return !regex.find_all(text, is_valid_utf8(text)).empty();
}

// Each row gives one character and whether translated \s, \w and \d accept it. U+0085 and U+3000
// count as space, while U+180E, U+200B and U+FEFF do not. Combining marks, joiners, letter numbers
// and non-ASCII decimal digits count as word characters, superscripts and fractions do not.
TEST(TranslatePattern, ShorthandsHaveTheirUnicodeMeaning) {
    const Regex space(translate_pattern(R"(^\s$)"));
    const Regex not_space(translate_pattern(R"(^\S$)"));
    const Regex word(translate_pattern(R"(^\w$)"));
    const Regex word_in_class(translate_pattern(R"(^[\w]$)"));
    const Regex not_word(translate_pattern(R"(^\W$)"));
    const Regex digit(translate_pattern(R"(^\d$)"));
    struct Char {
        const char* text;
        bool is_space, is_word, is_digit;
    };
    const Char chars[] = {
        {" ", true, false, false},       {"\t", true, false, false},
        {"\v", true, false, false},      {"\u0085", true, false, false},
        {"\u00A0", true, false, false},  {"\u1680", true, false, false},
        {"\u2028", true, false, false},  {"\u2029", true, false, false},
        {"\u3000", true, false, false},  {"\u180E", false, false, false},
        {"\u200B", false, false, false}, {"\uFEFF", false, false, false},
        {"a", false, true, false},       {"_", false, true, false},
        {"7", false, true, true},        {"\u0660", false, true, true},
        {"\uFF10", false, true, true},   {"\u0301", false, true, false},
        {"\u200C", false, true, false},  {"\u200D", false, true, false},
        {"\u203F", false, true, false},  {"\u2160", false, true, false},
        {"\u24B6", false, true, false},  {"\u044F", false, true, false},
        {"\u00B2", false, false, false}, {"\u00BD", false, false, false},
        {"-", false, false, false},      {"\U0001F600", false, false, false},
    };
    for (const Char& c : chars) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(matches(space, c.text), c.is_space);
        EXPECT_EQ(matches(not_space, c.text), !c.is_space);
        EXPECT_EQ(matches(word, c.text), c.is_word);
        EXPECT_EQ(matches(word_in_class, c.text), c.is_word);
        EXPECT_EQ(matches(not_word, c.text), !c.is_word);
        EXPECT_EQ(matches(digit, c.text), c.is_digit);
    }
}

// The translations use short forms that lean on facts of the Unicode tables; check them
// against PCRE2's own properties for every code point, with and without (?i).
TEST(TranslatePattern, ShorthandsAgreeWithUnicodePropertiesEverywhere) {
    const std::string& all = every_code_point();
    ASSERT_TRUE(is_valid_utf8(all));
    // w is the reference class for \w, and the \b reference is built from it too. \W is written by
    // swapping its opening bracket for [^.
    const std::string w = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";
    const std::pair<const char*, std::string> pairs[] = {
        {R"(\w)", w},
        {R"(\W)", "[^" + w.substr(1)},
        {R"([\w])", w},
        {R"(\s)", R"(\p{White_Space})"},
        {R"(\S)", R"(\P{White_Space})"},
        {R"([\s])", R"(\p{White_Space})"},
        {R"([\S])", R"(\P{White_Space})"},
        {R"(\d)", R"(\p{Nd})"},
        {R"([\d])", R"(\p{Nd})"},
        {R"(\b)", "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))"},
    };
    for (const auto& [dialect, reference] : pairs) {
        // Each pair runs with and without (?i), since case folding could widen a class. find_all
        // over every code point must give identical spans for both patterns.
        for (const std::string flags : {"", "(?i)"}) {
            SCOPED_TRACE(flags + dialect);
            const Regex translated(translate_pattern(flags + dialect));
            const Regex expected(flags + reference);
            EXPECT_EQ(translated.find_all(all, true), expected.find_all(all, true));
        }
    }
}

TEST(TranslatePattern, WordBoundaries) {
    const Regex boundary(translate_pattern(R"(\b)"));
    const Regex inside(translate_pattern(R"(\B)"));
    // "a", U+0301, "b", U+00B2, " ", "c": word, word, word, non-word, non-word, word.
    const std::string text = "a\u0301b\u00B2 c";
    EXPECT_EQ(boundary.find_all(text, true),
              (std::vector<MatchSpan>{{0, 0}, {4, 4}, {7, 7}, {8, 8}}));
    EXPECT_EQ(inside.find_all(text, true), (std::vector<MatchSpan>{{1, 1}, {3, 3}, {6, 6}}));
}

TEST(RegexWindows, SearchOnlyFromTheWindowsAndFromWholeCharacters) {
    const Regex word(translate_pattern(R"(\w+)"));
    // "ab", a space, "яя" (4 bytes), a space, "cd", an invalid byte, "ef".
    const std::string text =
        "ab \u044F\u044F cd\xFF"
        "ef";
    // Byte layout: a0 b1 space2 я3-4 я5-6 space7 c8 d9 invalid10 e11 f12, size 13. The runs from
    // well_formed_runs keep every match inside one run.
    const std::vector<MatchSpan> runs = well_formed_runs(text);
    const auto find = [&](std::vector<StartWindow> windows) {
        return word.find_all(text, runs, windows);
    };
    EXPECT_EQ(find({{0, text.size()}}), word.find_all(text, false));
    // A window starting inside "я" starts at its first byte; matches may run past the window.
    EXPECT_EQ(find({{4, 4}}), (std::vector<MatchSpan>{{3, 7}}));
    // Starts after a window's end are not searched; a match never crosses the invalid byte.
    EXPECT_EQ(find({{1, 2}, {8, 9}}), (std::vector<MatchSpan>{{1, 2}, {8, 10}}));
    // The window 9 to 12 covers d, the invalid byte and e. d matches alone, ending at the invalid
    // byte 10, and the match starting at e runs past the window to 13.
    EXPECT_EQ(find({{9, 12}}), (std::vector<MatchSpan>{{9, 10}, {11, 13}}));
}

TEST(TranslatePattern, RejectsWhatItCannotTranslate) {
    // A trailing backslash, an unclosed class, \b or \W inside a class, and a nested bracket each
    // make translate_pattern throw std::invalid_argument. A pattern that fails to compile in Regex
    // throws the same type.
    for (const char* pattern : {R"(abc\)", R"([a-z)", R"([\b])", R"([\W])", R"([a[b]])"}) {
        EXPECT_THROW(translate_pattern(pattern), std::invalid_argument) << pattern;
    }
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

TEST(IsValidUtf8, AcceptsWellFormedOnly) {
    // The good cases include U+10FFFF as F4 8F BF BF and U+D7FF just below the surrogates. The bad
    // ones cover a stray continuation byte, an invalid byte after ASCII, truncated sequences,
    // overlong forms, an encoded surrogate, a value above U+10FFFF and a five-byte lead.
    for (const char* good : {"", "plain ascii text, longer than eight",
                             "\u00E9\u0416\u4E2D\U0001F600", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"}) {
        EXPECT_TRUE(is_valid_utf8(good)) << testing::PrintToString(std::string(good));
    }
    for (const char* bad :
         {"\x80", "abcdefgh\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xE2\x82"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(std::string(bad));
    }
}
}  // namespace
}  // namespace vl::privacy
