// The prefilters: the chain with them finds what every pattern searching the whole text finds.
#include "privacy/prefilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "privacy/detectors.h"
#include "privacy/regex.h"
#include "tests/privacy/texts.h"

namespace vl::privacy {
namespace {

using namespace testing_texts;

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

// A key after each of its prefixes spelt with the most bytes that case folding allows (a
// Kelvin sign for k, a long s for s) is found: the scan's window reaches back over the
// whole prefix.
TEST(Prefilters, FindKeysAfterEveryPrefixAtItsLongestFoldedSpelling) {
    const std::string key = "AbCdEfGhIjKlMnOpQrStUvWx";
    for (const std::string prefix : {"\u017F\u212A-", "p\u212A-", "api-", "\u212Aey-",
                                     "to\u212Aen-", "\u017Fecret-", "ghp_", "xai-"}) {
        Recorder found;
        EXPECT_EQ(apply_detectors("use " + prefix + key + " ok", found.tagger()),
                  "use [API_KEY] ok")
            << prefix;
        EXPECT_EQ(found.calls, (std::vector<Call>{{"API_KEY", prefix + key}})) << prefix;
    }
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
    // Values at the edges of what the prefilters look for: every key prefix at its longest
    // folded spelling (a Kelvin sign for k, a long s for s), key tails of 19 and 20 characters,
    // hexadecimal runs of 63 and 64 digits, address runs of 25 and 26 characters, addresses in
    // four-byte digits, keywords in capitals, Unicode spaces before separators, words of 8 and 9
    // letters.
    const std::string hex32 = "0123456789abcdef0123456789ABCDEF";
    shapes.emplace_back("near misses",
                        TextShape{{"s\u212A-",
                                   "\u017F\u212A-",
                                   "p\u212A-",
                                   "api-",
                                   "\u212Aey-",
                                   "to\u212Aen-",
                                   "\u017Fecret-",
                                   "ghp_",
                                   "xai-",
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
}  // namespace
}  // namespace vl::privacy
