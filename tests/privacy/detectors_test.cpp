#include "privacy/detectors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "privacy/regex.h"

namespace vl::privacy {
namespace {

using Call = std::pair<std::string, std::string>;

// A tagger that answers "[CATEGORY]" and records every call.
struct Recorder {
    std::vector<Call> calls;
    std::string answer_suffix;

    Tagger tagger() {
        return [this](std::string_view category, std::string_view match) {
            calls.emplace_back(std::string(category), std::string(match));
            return "[" + std::string(category) + answer_suffix + "]";
        };
    }
};

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string words(std::size_t count, std::string_view separator = " ") {
    static const char* const kWords[] = {"apple",  "banana", "cherry", "delta",  "eagle",
                                         "falcon", "garden", "harbor", "island", "jungle",
                                         "kettle", "lemon",  "mango",  "nectar", "orange"};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += separator;
        }
        out += kWords[i % std::size(kWords)];
    }
    return out;
}

const std::string kKey24 = "sk-abcdefghijklmnopqrstuvwx";
const std::string kHex40 = "0123456789abcdef0123456789ABCDEF01234567";
const std::string kHex64 = kHex40 + "89abcdef0123456789abcdef";

struct DetectorCase {
    const char* name;
    std::string input;
    std::string output;
    std::vector<Call> calls;
};

void PrintTo(const DetectorCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplyDetectorsCases : public testing::TestWithParam<DetectorCase> {};

TEST_P(ApplyDetectorsCases, ReplacesEveryMatchInDetectorOrder) {
    const DetectorCase& c = GetParam();
    Recorder recorder;
    EXPECT_EQ(apply_detectors(c.input, recorder.tagger()), c.output);
    EXPECT_EQ(recorder.calls, c.calls);
}

const std::string kPem1 =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAKj34GkxFhD9\n-----END RSA PRIVATE KEY-----";
const std::string kPem2 =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n-----END OPENSSH PRIVATE KEY-----";
const std::string kPemMixed = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PRIVATE KEY-----";

INSTANTIATE_TEST_SUITE_P(
    Catalogue, ApplyDetectorsCases,
    testing::Values(
        DetectorCase{"Empty", "", "", {}},
        DetectorCase{"NothingSensitive", "Hello, world: 3 apples.", "Hello, world: 3 apples.", {}},
        DetectorCase{"OneEmail",
                     "Write to ivan.petrov@example.com today.",
                     "Write to [EMAIL] today.",
                     {{"EMAIL", "ivan.petrov@example.com"}}},
        DetectorCase{"SameValueTwiceCallsTwice",
                     "a@b.io, a@b.io",
                     "[EMAIL], [EMAIL]",
                     {{"EMAIL", "a@b.io"}, {"EMAIL", "a@b.io"}}},
        DetectorCase{"PasswordWithKeyword",
                     "password: hunter2 ok",
                     "[PASSWORD] ok",
                     {{"PASSWORD", "password: hunter2"}}},
        DetectorCase{"CyrillicKeywordInCapitals",
                     "ПАРОЛЬ=секрет42",
                     "[PASSWORD]",
                     {{"PASSWORD", "ПАРОЛЬ=секрет42"}}},
        DetectorCase{"PasswordSwallowsTheKeyTag",
                     "pwd=" + kKey24,
                     "[PASSWORD]",
                     {{"API_KEY", kKey24}, {"PASSWORD", "pwd=[API_KEY]"}}},
        DetectorCase{"PasswordTakesAnEmailValue",
                     "pass = a@b.io",
                     "[PASSWORD]",
                     {{"PASSWORD", "pass = a@b.io"}}},
        DetectorCase{"BearerTokenWithItsPrefix",
                     "Authorization: Bearer abcdefghijklmnopqrstuvwxyz123456",
                     "Authorization: [API_KEY]",
                     {{"API_KEY", "Bearer abcdefghijklmnopqrstuvwxyz123456"}}},
        DetectorCase{"KeyTooShort", "sk-abcdefghijklmnopqrs", "sk-abcdefghijklmnopqrs", {}},
        DetectorCase{"IpOutOfRange", "256.1.1.1", "256.1.1.1", {}},
        DetectorCase{"IpWithFifthPart", "1.2.3.4.5", "[IP_ADDR].5", {{"IP_ADDR", "1.2.3.4"}}},
        DetectorCase{"EmailBeforeIpWhateverThePosition",
                     "host 10.0.0.1 mail a@b.io",
                     "host [IP_ADDR] mail [EMAIL]",
                     {{"EMAIL", "a@b.io"}, {"IP_ADDR", "10.0.0.1"}}},
        DetectorCase{"ElevenWords", words(11), words(11), {}},
        DetectorCase{"TwelveWords", words(12), "[SEED_PHRASE]", {{"SEED_PHRASE", words(12)}}},
        DetectorCase{"ThirtyWords",
                     words(30),
                     "[SEED_PHRASE] " + words(30).substr(words(24).size() + 1),
                     {{"SEED_PHRASE", words(24)}}},
        DetectorCase{"PhoneWithCountryCode",
                     "call +7 (912) 345-67-89",
                     "call [PHONE]",
                     {{"PHONE", "+7 (912) 345-67-89"}}},
        DetectorCase{
            "PhoneWithSpaces", "8 912 345 67 89", "[PHONE]", {{"PHONE", "8 912 345 67 89"}}},
        DetectorCase{"PhoneUnbroken", "89123456789", "[PHONE]", {{"PHONE", "89123456789"}}},
        DetectorCase{"PhoneInsideLongerDigitRun",
                     "1238123456789077",
                     "123[PHONE]77",
                     {{"PHONE", "81234567890"}}},
        DetectorCase{"TwoPemBlocks",
                     kPem1 + "\nand\n" + kPem2,
                     "[SSH_KEY]\nand\n[SSH_KEY]",
                     {{"SSH_KEY", kPem1}, {"SSH_KEY", kPem2}}},
        DetectorCase{"PemLabelsDiffer", kPemMixed, "[SSH_KEY]", {{"SSH_KEY", kPemMixed}}},
        DetectorCase{"PemWithoutEnd",
                     "-----BEGIN A-----\nxx\n-----BEGIN B-----\nyy",
                     "-----BEGIN A-----\nxx\n-----BEGIN B-----\nyy",
                     {}},
        DetectorCase{
            "HexKeyWithPrefix", "0x" + kHex64, "[CRYPTO_KEY]", {{"CRYPTO_KEY", "0x" + kHex64}}},
        DetectorCase{"EthereumAddress",
                     "to 0x" + kHex40 + ".",
                     "to [WALLET_ETH].",
                     {{"WALLET_ETH", "0x" + kHex40}}},
        DetectorCase{
            "BitcoinAddresses",
            "1BoatSLRHtKNngkdXEeobR76b53LETtpyT bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
            "[WALLET_BTC] [WALLET_BTC]",
            {{"WALLET_BTC", "1BoatSLRHtKNngkdXEeobR76b53LETtpyT"},
             {"WALLET_BTC", "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq"}}}),
    [](const testing::TestParamInfo<DetectorCase>& p) { return p.param.name; });

// Where Unicode white space, word characters, digits and case folding decide a match.
INSTANTIATE_TEST_SUITE_P(
    Unicode, ApplyDetectorsCases,
    testing::Values(
        DetectorCase{"MongolianVowelSeparatorIsNotSpace",
                     "password\u180E=abc " + words(12, "\u180E"),
                     "password\u180E=abc " + words(12, "\u180E"),
                     {}},
        DetectorCase{"NoBreakSpaceIsSpace",
                     "password\u00A0:\u00A0abc",
                     "[PASSWORD]",
                     {{"PASSWORD", "password\u00A0:\u00A0abc"}}},
        DetectorCase{"LineSeparatorIsSpace",
                     words(12, "\u2028"),
                     "[SEED_PHRASE]",
                     {{"SEED_PHRASE", words(12, "\u2028")}}},
        DetectorCase{"NextLineIsSpace",
                     words(12, "\u0085"),
                     "[SEED_PHRASE]",
                     {{"SEED_PHRASE", words(12, "\u0085")}}},
        DetectorCase{"CombiningMarkIsWord",
                     "a@b.com\u0301 \u0301c@d.org",
                     "a@b.com\u0301 \u0301c@d.org",
                     {}},
        DetectorCase{"ZeroWidthJoinerIsWord", "a@b.com\u200D", "a@b.com\u200D", {}},
        DetectorCase{"UndertieIsWord", "a@b.com\u203F", "a@b.com\u203F", {}},
        DetectorCase{
            "SuperscriptTwoIsNotWord", "a@b.com\u00B2", "[EMAIL]\u00B2", {{"EMAIL", "a@b.com"}}},
        DetectorCase{"CyrillicLetterIsWord", "яa@b.com", "яa@b.com", {}},
        DetectorCase{"KelvinSignFoldsToK",
                     "\u212Aey-abcdefghijklmnopqrstu",
                     "[API_KEY]",
                     {{"API_KEY", "\u212Aey-abcdefghijklmnopqrstu"}}},
        DetectorCase{"LongSFoldsToS",
                     "\u017Fk-" + repeat("\u212A", 20),
                     "[API_KEY]",
                     {{"API_KEY", "\u017Fk-" + repeat("\u212A", 20)}}},
        DetectorCase{"DotlessIDoesNotFoldToI",
                     "ap\u0131-abcdefghijklmnopqrstu",
                     "ap\u0131-abcdefghijklmnopqrstu",
                     {}},
        DetectorCase{"KelvinSignIsNotInAPlainRange", "a@b.co\u212A", "a@b.co\u212A", {}},
        DetectorCase{
            "ArabicIndicDigits",
            "8 \u0669\u0661\u0662 \u0663\u0664\u0665 \u0666\u0667 \u0668\u0669, "
            "\u0661.\u0662.\u0663.\u0664",
            "[PHONE], [IP_ADDR]",
            {{"PHONE", "8 \u0669\u0661\u0662 \u0663\u0664\u0665 \u0666\u0667 \u0668\u0669"},
             {"IP_ADDR", "\u0661.\u0662.\u0663.\u0664"}}},
        DetectorCase{"SuperscriptIsNotADigit", "8912345678\u00B2", "8912345678\u00B2", {}}),
    [](const testing::TestParamInfo<DetectorCase>& p) { return p.param.name; });

// Invalid sequences are kept as they are and never become part of a match; a match ends
// before them and a word boundary sees them as non-word.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, ApplyDetectorsCases,
    testing::Values(DetectorCase{"StrayByte",
                                 "mail a@b.com \xFF end",
                                 "mail [EMAIL] \xFF end",
                                 {{"EMAIL", "a@b.com"}}},
                    DetectorCase{"BoundaryAfterInvalid",
                                 "\xFF"
                                 "a@b.com\xC3",
                                 "\xFF[EMAIL]\xC3",
                                 {{"EMAIL", "a@b.com"}}},
                    DetectorCase{"SurrogateBetweenMatches",
                                 "a@b.com\xED\xA0\x80"
                                 "c@d.org",
                                 "[EMAIL]\xED\xA0\x80[EMAIL]",
                                 {{"EMAIL", "a@b.com"}, {"EMAIL", "c@d.org"}}},
                    DetectorCase{"OverlongSequence",
                                 "\xC0\xAF"
                                 "10.0.0.1\xC0\xAF",
                                 "\xC0\xAF[IP_ADDR]\xC0\xAF",
                                 {{"IP_ADDR", "10.0.0.1"}}},
                    // A replacement that is well-formed leaves the text as invalid as before.
                    DetectorCase{"InvalidAfterAReplacement",
                                 "ann@example.org +7\xC0\xA0"
                                 "999 123 45 67",
                                 "[EMAIL] +7\xC0\xA0"
                                 "999 123 45 67",
                                 {{"EMAIL", "ann@example.org"}}},
                    DetectorCase{"ValueEndsAtInvalid",
                                 "password=abc\x80xyz",
                                 "[PASSWORD]\x80xyz",
                                 {{"PASSWORD", "password=abc"}}},
                    DetectorCase{"BlockAfterABrokenBlock",
                                 "-----BEGIN A-----x\xFFy-----END A-----\n" + kPem1,
                                 "-----BEGIN A-----x\xFFy-----END A-----\n[SSH_KEY]",
                                 {{"SSH_KEY", kPem1}}}),
    [](const testing::TestParamInfo<DetectorCase>& p) { return p.param.name; });

TEST(ApplyDetectors, InvalidReplacementsAreScannedAroundToo) {
    Recorder recorder;
    recorder.answer_suffix = "\xFF";
    EXPECT_EQ(apply_detectors("a@b.io 10.0.0.1 " + kPem1, recorder.tagger()),
              "[EMAIL\xFF] [IP_ADDR\xFF] [SSH_KEY\xFF]");
    EXPECT_EQ(
        recorder.calls,
        (std::vector<Call>{{"SSH_KEY", kPem1}, {"EMAIL", "a@b.io"}, {"IP_ADDR", "10.0.0.1"}}));
}

struct FallbackCase {
    const char* name;
    std::string input;
    std::string output;
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
    *os << c.name;
}

class AnonymizeRegexCases : public testing::TestWithParam<FallbackCase> {};

TEST_P(AnonymizeRegexCases, AppliesTheFallbackList) {
    EXPECT_EQ(anonymize_regex(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Fallback, AnonymizeRegexCases,
    testing::Values(
        FallbackCase{"Empty", "", ""},
        FallbackCase{"Email", "mail a@b.com, ok", "mail [EMAIL], ok"},
        FallbackCase{"EmailWithoutBoundary", "\u0301a@b.com\u0301", "\u0301[EMAIL]\u0301"},
        FallbackCase{"IpWithoutRangeCheck", "999.999.999.999", "[IP]"},
        FallbackCase{"Key", "sk-" + repeat("a1", 50) + "_", "[API_KEY]_"},
        FallbackCase{"KeyIsCaseSensitive", "SK-" + repeat("ab", 20), "SK-" + repeat("ab", 20)},
        FallbackCase{"Token", "Bearer abc.def-ghi_jkl~+/== next", "[TOKEN] next"},
        FallbackCase{"WalletWithoutBoundary", "0x" + kHex64, "[WALLET_ETH]" + kHex64.substr(40)},
        FallbackCase{"Bitcoin", "1BoatSLRHtKNngkdXEeobR76b53LETtpyT", "[WALLET_BTC]"},
        FallbackCase{"NoPemPhoneOrPassword", "password=x 89123456789 " + kPem1,
                     "password=x 89123456789 " + kPem1},
        FallbackCase{"InvalidBytesKept",
                     "\xFF"
                     "a@b.com\x80",
                     "\xFF[EMAIL]\x80"}),
    [](const testing::TestParamInfo<FallbackCase>& p) { return p.param.name; });

TEST(DetectorCatalogue, CategoriesAndReplacementsInOrder) {
    std::vector<std::string_view> categories;
    for (const Detector& d : detector_catalogue()) {
        categories.push_back(d.category);
    }
    EXPECT_THAT(categories, testing::ElementsAre("SSH_KEY", "SEED_PHRASE", "API_KEY", "CRYPTO_KEY",
                                                 "WALLET_ETH", "WALLET_BTC", "PASSWORD", "EMAIL",
                                                 "PHONE", "IP_ADDR"));
    EXPECT_EQ(detector_catalogue()[2].pattern.size(), 83u);
    std::vector<std::string_view> replacements;
    for (const FallbackEntry& f : fallback_list()) {
        replacements.push_back(f.replacement);
    }
    EXPECT_THAT(replacements, testing::ElementsAre("[EMAIL]", "[IP]", "[API_KEY]", "[TOKEN]",
                                                   "[WALLET_ETH]", "[WALLET_BTC]"));
}

// The search patterns are index-aligned with the lists: each finds a value of its own entry.
TEST(SearchPatterns, FollowTheOrderOfTheLists) {
    const std::string detector_values[] = {kPem1,         words(12),
                                           kKey24,        kHex64,
                                           "0x" + kHex40, "1BoatSLRHtKNngkdXEeobR76b53LETtpyT",
                                           "pwd=x",       "a@b.io",
                                           "89123456789", "10.0.0.1"};
    const std::string fallback_values[] = {"a@b.io",      "999.1.1.1",
                                           kKey24,        "Bearer abc",
                                           "0x" + kHex40, "1BoatSLRHtKNngkdXEeobR76b53LETtpyT"};
    const auto check = [](std::span<const std::string_view> patterns,
                          std::span<const std::string> values) {
        ASSERT_EQ(patterns.size(), values.size());
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            const Regex regex(translate_pattern(patterns[i]));
            EXPECT_EQ(regex.find_all(values[i], true),
                      (std::vector<MatchSpan>{{0, values[i].size()}}))
                << i << ": " << patterns[i];
        }
    };
    check(detector_search_patterns(), detector_values);
    check(fallback_search_patterns(), fallback_values);
}

// ---- Translation of the Unicode shorthands ----

bool matches(const Regex& regex, std::string_view text) {
    return !regex.find_all(text, is_valid_utf8(text)).empty();
}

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
// Every Unicode scalar value once, in order, as UTF-8.
const std::string& every_code_point() {
    static const std::string text = [] {
        std::string all;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                continue;
            }
            if (c < 0x80) {
                all += static_cast<char>(c);
            } else if (c < 0x800) {
                all += static_cast<char>(0xC0 | (c >> 6));
                all += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                all += static_cast<char>(0xE0 | (c >> 12));
                all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                all += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                all += static_cast<char>(0xF0 | (c >> 18));
                all += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                all += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return all;
    }();
    return text;
}

TEST(TranslatePattern, ShorthandsAgreeWithUnicodePropertiesEverywhere) {
    const std::string& all = every_code_point();
    ASSERT_TRUE(is_valid_utf8(all));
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
    const std::vector<MatchSpan> runs = well_formed_runs(text);
    const auto find = [&](std::vector<StartWindow> windows) {
        return word.find_all(text, runs, windows);
    };
    EXPECT_EQ(find({{0, text.size()}}), word.find_all(text, false));
    // A window starting inside "я" starts at its first byte; matches may run past the window.
    EXPECT_EQ(find({{4, 4}}), (std::vector<MatchSpan>{{3, 7}}));
    // Starts after a window's end are not searched; a match never crosses the invalid byte.
    EXPECT_EQ(find({{1, 2}, {8, 9}}), (std::vector<MatchSpan>{{1, 2}, {8, 10}}));
    EXPECT_EQ(find({{9, 12}}), (std::vector<MatchSpan>{{9, 10}, {11, 13}}));
}

TEST(TranslatePattern, RejectsWhatItCannotTranslate) {
    for (const char* pattern : {R"(abc\)", R"([a-z)", R"([\b])", R"([\W])", R"([a[b]])"}) {
        EXPECT_THROW(translate_pattern(pattern), std::invalid_argument) << pattern;
    }
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

TEST(IsValidUtf8, AcceptsWellFormedOnly) {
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

// ---- The rewritten search patterns find exactly what the catalogue text finds ----

// Random texts: items joined by separators, each drawn from a common list or, now and then,
// from a list of rarer ones (near misses, and the characters whose meaning matters to the
// pattern: marks, joiners, exotic spaces, invalid bytes). The lists are built so that both
// matches and non-matches are frequent.
struct TextShape {
    std::vector<std::string> items;
    std::vector<std::string> rare_items;
    std::vector<std::string> separators;
    std::vector<std::string> rare_separators;
    std::size_t max_items = 12;
};

std::string random_text(const TextShape& shape, std::mt19937& rng) {
    auto pick = [&rng](const std::vector<std::string>& common,
                       const std::vector<std::string>& rare) {
        const bool use_rare = !rare.empty() && std::uniform_int_distribution<int>(0, 9)(rng) == 0;
        const std::vector<std::string>& list = use_rare ? rare : common;
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
    };
    std::string out;
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, shape.max_items)(rng);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            out += pick(shape.separators, shape.rare_separators);
        }
        out += pick(shape.items, shape.rare_items);
    }
    return out;
}

TextShape shape_for(std::string_view name) {
    const std::vector<std::string> oddities = {
        "\xFF", "\xC3", "\u0301", "\u00B2", "\u200D", "\u203F", "\u212A", "\u0660", "_", "-", "."};
    const std::string hex16 = "0123456789abcdef";
    const std::string hex32 = "0123456789ABCDEF" + hex16;
    if (name == "SSH_KEY") {
        return {{"-----BEGIN A-----", "-----BEGIN RSA KEY-----", "-----END A-----",
                 "-----END B C-----", "x", "MIIB", "\n", "-"},
                {"-----BEGIN ", "-----END ", "-----", "-----BEGIN a-----", "-----END -----", "AB C",
                 "\xFF"},
                {"", "", "\n"},
                {" ", "\xFF", "\u2028", "-", "--"},
                14};
    }
    if (name == "SEED_PHRASE") {
        return {{"abc", "defgh", "abcdefgh", "mnop"},
                {"abcdefghi", "ab", "Abc", "abc1", "\u00E9t\u00E9", "abc\u0301", "\u0301abc",
                 "_abc", "\u00B2", "\xFF"},
                {" ", " ", "  ", "\n", "\u00A0", "\u2028", "\u0085"},
                {"\u180E", "", ".", "\xFF", "\u200D", "\u00B2"},
                34};
    }
    if (name == "API_KEY") {
        return {{"sk-", "pk-", "api-", "key-", "token-", "secret-", "ghp_", "xai-", "Bearer ",
                 "abcdefghij", "0123456789", "ABCDEFGHIJ", "abcdefghijklmnopqrstuvwxyz0123"},
                {"SK-", "\u212Aey-", "\u017Fk-", "ap\u0131-", "Bearer", "Bearer\u00A0", "\u212A",
                 "\u0301", "\u00B2", "\u200D", "=", "\xFF", "-", "_", "--"},
                {"", "", "", " "},
                {"\u00A0", "\u180E", "\xFF", "-", "\u0301"},
                8};
    }
    if (name == "CRYPTO_KEY" || name == "WALLET_ETH" || name == "[WALLET_ETH]") {
        return {{hex16, hex32, hex32 + "01234567", hex32 + hex32, "0x", "0x" + hex32 + "01234567",
                 "0x" + hex32 + hex32},
                {"0X", "a", "g", "0x" + hex16},
                {"", "", " "},
                oddities,
                6};
    }
    if (name == "WALLET_BTC" || name == "[WALLET_BTC]") {
        return {{"1abcdefghijkmnopqrstuvwxyzAB", "3ABCDEFGHJKLMNPQRSTUVWXYZ12345", "123456789",
                 "abcde", "bc1" + std::string(39, 'q'), "qpzry9x8gf2tvdw0s3jn54khce6mua7l", "bc1"},
                {"0", "O", "I", "l", "1", "3"},
                {"", "", " ", " "},
                oddities,
                6};
    }
    if (name == "PASSWORD") {
        return {{"password", "passwd", "\u043F\u0430\u0440\u043E\u043B\u044C",
                 "\u041F\u0410\u0420\u041E\u041B\u042C", "pass", "PWD", "=", ":", "abc", "x"},
                {"pa\u017F\u017F", "word", "[API_KEY_1]", "\xFF", "\u0301"},
                {"", "", "", " ", "  "},
                {"\u180E", "\u00A0", "\n", "\xFF"},
                10};
    }
    if (name == "EMAIL" || name == "[EMAIL]") {
        return {{"a", "bc", "Z9", ".", "_", "%", "+", "-", "@", "com", "io", "x1", "a.b", "@b.co"},
                {"\u0301", "\u00B2", "\u200D", "\u203F", "\u044F", "\u212A", "\xFF", "\u00A0"},
                {"", "", "", "", "", " ", ".", "@"},
                {"\xFF", "\u0301", "\u00B2", "\n"},
                18};
    }
    if (name == "PHONE") {
        return {{"+7 (912) 345-67-89", "89123456789", "8 912 345 67 89", "8", "+7", "912", "345",
                 "67", "89", "(", ")"},
                {"\u0661\u0662\u0663", "\u00B2", "+", "--", "\u00A0"},
                {"", "", " ", "-"},
                {"\u00A0", "\xFF", "\u2028", "\u180E"},
                10};
    }
    if (name == "IP_ADDR" || name == "[IP]") {
        return {
            {"1", "25", "255", "256", "2", "0", "199", "10", "1000", "10.0.0.1", "255.255.255.255"},
            {"\u0661", "a", "_", "\xFF", "\u00B2", "\u0301"},
            {".", ".", ".", " ", ""},
            {"\xFF", "\u00B2", "-"},
            10};
    }
    if (name == "[API_KEY]") {
        return {{"sk-", "abcdefghij", "0123456789", "abcdefghijklmnopqrstuvwxyz"},
                {"SK-", "_", "-", "\xFF", "\u0301"},
                {"", "", " "},
                oddities,
                6};
    }
    if (name == "[TOKEN]") {
        return {{"Bearer ", "abc", "-", ".", "_", "~", "+", "/", "=", "x"},
                {"Bearer", "\u00E9", "\xFF", "\u00A0"},
                {"", "", "", " "},
                oddities,
                10};
    }
    ADD_FAILURE() << "no text shape for " << name;
    return {{"x"}, {}, {""}, {}, 1};
}

void expect_same_matches(std::string_view name, std::string_view catalogue_text,
                         std::string_view search_text) {
    SCOPED_TRACE(std::string(name));
    const Regex plain(translate_pattern(catalogue_text));
    const Regex rewritten(translate_pattern(search_text));
    const TextShape shape = shape_for(name);
    std::mt19937 rng(20240611);
    int with_matches = 0;
    int without = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = random_text(shape, rng);
        const bool valid = is_valid_utf8(text);
        const std::vector<MatchSpan> expected = plain.find_all(text, valid);
        ASSERT_EQ(rewritten.find_all(text, valid), expected) << testing::PrintToString(text);
        if (valid) {
            ASSERT_EQ(rewritten.find_all(text, false), expected) << testing::PrintToString(text);
        }
        (expected.empty() ? without : with_matches) += 1;
    }
    // The shapes must exercise both outcomes, or the comparison proves little.
    EXPECT_GT(with_matches, 150);
    EXPECT_GT(without, 150);
}

// The search relies on JIT compilation for its speed; every pattern must be accepted by it.
TEST(SearchPatterns, CompileToMachineCode) {
    for (const std::string_view pattern : detector_search_patterns()) {
        EXPECT_TRUE(Regex(translate_pattern(pattern)).jit_compiled()) << pattern;
    }
    for (const std::string_view pattern : fallback_search_patterns()) {
        EXPECT_TRUE(Regex(translate_pattern(pattern)).jit_compiled()) << pattern;
    }
}

TEST(SearchPatterns, DetectorsMatchTheCatalogueText) {
    for (std::size_t i = 0; i < detector_catalogue().size(); ++i) {
        expect_same_matches(detector_catalogue()[i].category, detector_catalogue()[i].pattern,
                            detector_search_patterns()[i]);
    }
}

TEST(SearchPatterns, FallbackEntriesMatchTheListText) {
    for (std::size_t i = 0; i < fallback_list().size(); ++i) {
        expect_same_matches(fallback_list()[i].replacement, fallback_list()[i].pattern,
                            fallback_search_patterns()[i]);
    }
}

// ---- The prefilters only narrow where the patterns search ----

// The prefilters read bytes, not characters: they rely on these facts of case folding.
TEST(Prefilters, OnlyTheKelvinSignAndTheLongSFoldToAsciiLetters) {
    const auto matched = [](const char* pattern) {
        std::vector<std::string> out;
        const std::string& all = every_code_point();
        for (const MatchSpan& m : Regex(pattern).find_all(all, true)) {
            out.push_back(all.substr(m.begin, m.end - m.begin));
        }
        return out;
    };
    std::vector<std::string> outside_ascii;
    for (const std::string& c : matched("(?i)[a-z]")) {
        if (static_cast<unsigned char>(c[0]) >= 0x80) {
            outside_ascii.push_back(c);
        }
    }
    EXPECT_THAT(outside_ascii, testing::ElementsAre("\u017F", "\u212A"));
    EXPECT_THAT(matched("(?i)\u044C"), testing::ElementsAre("\u042C", "\u044C"));
}

// Random texts of every category, and of all of them mixed, give the same matches and
// tagger calls with the prefilters as with every pattern searching the whole text.
TEST(Prefilters, TheChainFindsWhatTheWholeTextSearchFinds) {
    std::vector<std::pair<std::string, TextShape>> shapes;
    TextShape mixed{{}, {}, {" ", "", "\n", ", ", "\u00A0", "-", "."}, {"\xFF", "\u2028"}, 16};
    for (const Detector& d : detector_catalogue()) {
        TextShape shape = shape_for(d.category);
        mixed.items.insert(mixed.items.end(), shape.items.begin(), shape.items.end());
        mixed.rare_items.insert(mixed.rare_items.end(), shape.rare_items.begin(),
                                shape.rare_items.end());
        shapes.emplace_back(std::string(d.category), std::move(shape));
    }
    shapes.emplace_back("mixed", std::move(mixed));
    // Values at the edges of what the prefilters look for: prefixes with a Kelvin sign or a
    // long s, key tails of 19 and 20 characters, hexadecimal runs of 63 and 64 digits,
    // address runs of 25 and 26 characters, addresses in four-byte digits, keywords in
    // capitals, Unicode spaces before separators, words of 8 and 9 letters.
    const std::string hex32 = "0123456789abcdef0123456789ABCDEF";
    shapes.emplace_back("near misses",
                        TextShape{{"s\u212A-",
                                   "p\u212A-",
                                   "\u017Fecret-",
                                   "to\u212Aen_",
                                   "bEaReR",
                                   "Bearer",
                                   "abcdefghijklmnopqrst",
                                   "abcdefghijklmnopqrs",
                                   "\u212A\u212A\u212A\u212A",
                                   hex32 + hex32,
                                   hex32 + hex32.substr(1),
                                   "0X",
                                   "1abcdefghijkmnopqrstuvwxy",
                                   "1abcdefghijkmnopqrstuvwxyz",
                                   "bc1" + std::string(39, 'q'),
                                   "255.",
                                   "\u0661\u0662\u0663.",
                                   "\U0001D7CF\U0001D7D0\U0001D7D1.",
                                   "1",
                                   "1\U0001D7D0\U0001D7D1.1\U0001D7D0\U0001D7D1.\U0001D7D0.1",
                                   "pa\u017F\u017Fword",
                                   "\u041F\u0410\u0420\u041E\u041B\u042C",
                                   "pwd",
                                   "=",
                                   ":",
                                   "abcdefgh",
                                   "abcdefghi",
                                   "abc",
                                   "a.b",
                                   "@",
                                   "b.co",
                                   "8"},
                                  {"\xFF", "\u0301", "_", "x"},
                                  {"", "", "", " ", "\u3000", "\u2028", "\u0085", "\n"},
                                  {"\u00A0", "\u180E", "\xFF"},
                                  20});
    std::mt19937 rng(20250214);
    for (const auto& [name, shape] : shapes) {
        SCOPED_TRACE(name);
        int with_calls = 0;
        for (int i = 0; i < 1500; ++i) {
            const std::string text = random_text(shape, rng);
            Recorder fast;
            Recorder whole;
            const std::string fast_out = apply_detectors(text, fast.tagger());
            std::string whole_out;
            {
                const ScopedWholeTextSearch everywhere;
                whole_out = apply_detectors(text, whole.tagger());
            }
            ASSERT_EQ(fast_out, whole_out) << testing::PrintToString(text);
            ASSERT_EQ(fast.calls, whole.calls) << testing::PrintToString(text);
            with_calls += !fast.calls.empty();
        }
        EXPECT_GT(with_calls, 150);
    }
}

// The chain as the catalogue describes it: for each detector, every match of its plain
// pattern in the current text replaced by the tagger's answer, in a new text.
std::string chain_in_new_texts(std::string text, const Tagger& tagger) {
    for (const Detector& d : detector_catalogue()) {
        const Regex plain(translate_pattern(d.pattern));
        const std::vector<MatchSpan> matches = plain.find_all(text, is_valid_utf8(text));
        std::string next;
        std::size_t copied = 0;
        for (const MatchSpan& m : matches) {
            next.append(text, copied, m.begin - copied);
            next += tagger(d.category, std::string_view(text).substr(m.begin, m.end - m.begin));
            copied = m.end;
        }
        next.append(text, copied);
        text = std::move(next);
    }
    return text;
}

// The chain rewrites one text in place, moving what follows a match back where the text
// grows. Answers of many lengths (empty, shorter and far longer than the values, with an
// invalid byte) make it shrink and grow in every order within one pass.
TEST(ApplyDetectors, RewritingInPlaceGivesWhatNewTextsGive) {
    TextShape mixed{{}, {}, {" ", "", "\n", ", ", "\u00A0", "-", "."}, {"\xFF", "\u2028"}, 24};
    for (const Detector& d : detector_catalogue()) {
        const TextShape shape = shape_for(d.category);
        mixed.items.insert(mixed.items.end(), shape.items.begin(), shape.items.end());
        mixed.rare_items.insert(mixed.rare_items.end(), shape.rare_items.begin(),
                                shape.rare_items.end());
    }
    const std::vector<std::string> answers = {
        "", "[A]", "[EMAIL_12345678]", std::string(200, 'z'), "\xFF", "<" + kHex64 + ">"};
    auto answering = [&answers](std::vector<Call>& calls, std::size_t start) -> Tagger {
        return [&answers, &calls, start](std::string_view category, std::string_view match) {
            calls.emplace_back(std::string(category), std::string(match));
            return answers[(start + calls.size()) % answers.size()];
        };
    };
    std::mt19937 rng(20261217);
    int grown = 0;
    for (int i = 0; i < 1500; ++i) {
        const std::string text = random_text(mixed, rng);
        const std::size_t start = static_cast<std::size_t>(i) % answers.size();
        std::vector<Call> expected_calls;
        const std::string expected = chain_in_new_texts(text, answering(expected_calls, start));
        std::vector<Call> borrowed_calls;
        ASSERT_EQ(apply_detectors(text, answering(borrowed_calls, start)), expected)
            << testing::PrintToString(text);
        ASSERT_EQ(borrowed_calls, expected_calls) << testing::PrintToString(text);
        std::vector<Call> owned_calls;
        ASSERT_EQ(apply_detectors_to_owned(std::string(text), answering(owned_calls, start)),
                  expected)
            << testing::PrintToString(text);
        ASSERT_EQ(owned_calls, expected_calls) << testing::PrintToString(text);
        grown += expected.size() > text.size() && expected_calls.size() > 1;
    }
    EXPECT_GT(grown, 150);
}

// ---- Engine limits and failures ----

TEST(ApplyDetectors, EngineFailureIsAnErrorNotAMiss) {
    const std::string text = "mail a@b.com " + words(12);
    const ScopedMatchLimitOverride tiny(1);
    Recorder recorder;
    EXPECT_THROW(apply_detectors(text, recorder.tagger()), ScanError);
    EXPECT_THROW(anonymize_regex(text), ScanError);
}

TEST(ApplyDetectors, LimitIsRestoredAfterTheOverride) {
    { const ScopedMatchLimitOverride tiny(1); }
    Recorder recorder;
    EXPECT_EQ(apply_detectors("mail a@b.com", recorder.tagger()), "mail [EMAIL]");
}

struct LargeCase {
    const char* name;
    std::string input;
    std::size_t calls;
};

// Texts of several megabytes, legitimate or hostile, stay within the engine's limits.
TEST(ApplyDetectors, LargeTextsStayWithinTheLimits) {
    const std::string body = repeat(repeat("MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", 2) + "\n", 80'000);
    const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + body + "-----END PRIVATE KEY-----";
    const LargeCase cases[] = {
        {"PemBody", "key:\n" + pem + "\n", 1},
        {"BeginWithoutEnd", repeat("-----BEGIN A-----\n", 250'000), 0},
        {"DottedRun", repeat("a.", 2'200'000), 0},
        {"KeywordThenSpace", "password" + std::string(4'400'000, ' ') + "=x", 1},
        {"Words", repeat("alpha ", 720'000), 30'000},
    };
    for (const LargeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.input.size(), 4u << 20);
        Recorder recorder;
        std::string out;
        ASSERT_NO_THROW(out = apply_detectors(c.input, recorder.tagger()));
        EXPECT_EQ(recorder.calls.size(), c.calls);
        if (c.calls == 0) {
            EXPECT_EQ(out, c.input);
        }
        ASSERT_NO_THROW(anonymize_regex(c.input));
    }
    Recorder recorder;
    EXPECT_EQ(apply_detectors(pem, recorder.tagger()), "[SSH_KEY]");
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].second, pem);
}

// ---- Concurrency ----

TEST(ApplyDetectors, ThreadsShareTheCompiledPatterns) {
    const std::vector<std::string> texts = {
        "mail a@b.com, call 8 912 345 67 89, host 10.0.0.1",
        kPem1 + "\npassword: hunter2 " + words(14),
        "pwd=" + kKey24 + " 0x" + kHex64 + " \xFF 0x" + kHex40,
        "\u041F\u0410\u0420\u041E\u041B\u042C=x \u212Aey-abcdefghijklmnopqrstu",
    };
    std::vector<std::string> expected;
    std::vector<std::string> expected_fallback;
    for (const std::string& t : texts) {
        Recorder recorder;
        expected.push_back(apply_detectors(t, recorder.tagger()));
        expected_fallback.push_back(anonymize_regex(t));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const std::size_t i = (t + static_cast<std::size_t>(round)) % texts.size();
                Recorder recorder;
                mismatches[t] += apply_detectors(texts[i], recorder.tagger()) != expected[i];
                mismatches[t] += anonymize_regex(texts[i]) != expected_fallback[i];
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_THAT(mismatches, testing::Each(0));
}

}  // namespace
}  // namespace vl::privacy
