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
#include "tests/privacy/texts.h"

namespace vl::privacy {
namespace {

using namespace testing_texts;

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
