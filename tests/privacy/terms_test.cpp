// The user's own terms and patterns: matching, their place in the chain, and the checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "base/paths.h"
#include "base/translation.h"
#include "privacy/commands.h"
#include "privacy/own_rules.h"
#include "privacy/session.h"
#include "privacy/term_matcher.h"
#include "privacy/unicode.h"

namespace vl::privacy {
namespace {

// Compiles the source and fails the current test without stopping it when compiling reports an
// error; the rules it returns can then be null.
std::shared_ptr<const OwnRules> compiled(OwnRulesSource source) {
    CompiledOwnRules c = compile_own_rules(source);
    EXPECT_EQ(c.error, "");
    return c.rules;
}

// Gives every term the same category, "TERM" unless one is passed, and moves each string into the
// source.
std::shared_ptr<const OwnRules> terms_of(std::vector<std::string> terms,
                                         std::string category = "TERM") {
    OwnRulesSource source;
    for (std::string& term : terms) {
        source.terms.push_back({std::move(term), category});
    }
    return compiled(std::move(source));
}

// Runs the session chain with the caller's map, so tags and numbers carry over between calls that
// share that map.
std::string anonymized(const OwnRules& rules, std::string text, SessionMap& map) {
    return anonymize_owned_with_session(map, std::move(text), &rules);
}

// Uses a fresh session for each call, so numbering always starts at 1.
std::string anonymized(const OwnRules& rules, std::string text) {
    SessionMap map;
    return anonymized(rules, std::move(text), map);
}

struct Case {
    std::vector<std::string> terms;
    std::string text;
    std::string expected;
};

// Each case compiles its own set and gets a new session, so tag numbers restart at 1 in every
// case; the input text is printed when a case fails.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const auto rules = terms_of(c.terms);
        EXPECT_EQ(anonymized(*rules, c.text), c.expected) << c.text;
    }
}

// One term can produce several numbers: each spelling found is its own value in the session, so
// "Straße" met in four spellings gives [TERM_1] to [TERM_4].
TEST(OwnTerms, MatchWithUnicodeCaseFolding) {
    expect_cases({
        // ß, ẞ and "ss" are one.
        {{"Straße"}, "STRASSE strasse STRAẞE Straße", "[TERM_1] [TERM_2] [TERM_3] [TERM_4]"},
        {{"STRASSE"}, "die Straße", "die [TERM_1]"},
        {{"Straße"}, "Strase Strasze", "Strase Strasze"},
        // Turkish: İ, ı, I and i are one, so a name matches however it was typed.
        {{"İstanbul"}, "istanbul ISTANBUL ıstanbul", "[TERM_1] [TERM_2] [TERM_3]"},
        {{"Işık"}, "IŞIK işık ISIK", "[TERM_1] [TERM_2] ISIK"},
        // The Kelvin sign folds to k.
        {{"Kelvin"}, "\u212Aelvin kelvin", "[TERM_1] [TERM_2]"},
        {{"\u212Aelvin"}, "KELVIN", "[TERM_1]"},
        // Cyrillic and Greek (final sigma) capitals.
        {{"Ромашка"}, "РОМАШКА ромашка", "[TERM_1] [TERM_2]"},
        {{"ΟΔΥΣΣΕΥΣ"}, "Οδυσσευς", "[TERM_1]"},
        // A phrase matches across any run of white space, a line break included.
        {{"Acme Corp"}, "Acme \n\t Corp, ACME\u00A0CORP", "[TERM_1], [TERM_2]"},
    });
}

// Matching needs a boundary only where the term's own end is a word character: "acme" is refused
// before "_x" or "2", but "#orion" matches after "x" because '#' is not a word character.
TEST(OwnTerms, MatchOnWordBoundariesOnly) {
    expect_cases({
        {{"acme"}, "acmecorp preacme acme_x acme2", "acmecorp preacme acme_x acme2"},
        {{"acme"}, "acme. (acme) acme-x «acme»", "[TERM_1]. ([TERM_1]) [TERM_1]-x «[TERM_1]»"},
        {{"acme"}, "Acmeж жacme", "Acmeж жacme"},
        {{"Рога"}, "Рогатка подрога", "Рогатка подрога"},
        {{"Рога"}, "Рога, рога и РОГА!", "[TERM_1], [TERM_2] и [TERM_3]!"},
        // A combining mark belongs to the word: "Cafe" is not in "Café".
        {{"Cafe"}, "Cafe\u0301 cafe", "Cafe\u0301 [TERM_1]"},
        // Where a term has no word character at its end, none is needed beside it.
        {{"C++"}, "C++11 and C++", "[TERM_1]11 and [TERM_1]"},
        {{"#orion"}, "x#orion #orionx", "x[TERM_1] #orionx"},
        // Never half of a folded character: "s" is not in "ß".
        {{"s"}, "ß s", "ß [TERM_1]"},
    });
}

// Overlapping candidates keep the longest: in "New York Times Company", "York Times Company" (18
// bytes) beats "New York" (8 bytes), so "New" stays as written.
TEST(OwnTerms, TheLongestOfOverlappingTermsWins) {
    expect_cases({
        {{"Acme", "Acme Corp"}, "Acme Corp and Acme", "[TERM_1] and [TERM_2]"},
        {{"Acme Corp", "Acme"}, "Acme and Acme Corp", "[TERM_1] and [TERM_2]"},
        {{"New York", "York Times Company"}, "New York Times Company", "New [TERM_1]"},
        {{"ab cd", "cd ef"}, "ab cd ef", "[TERM_1] ef"},
        {{"x y"}, "x y x y x", "[TERM_1] [TERM_1] x"},
        {{"a b c", "b", "c d"}, "a b c d", "[TERM_1] d"},
        // Terms that fold alike are one term.
        {{"ACME", "acme"}, "Acme", "[TERM_1]"},
    });
}

// Detectors run first and own the numbering: the e-mail takes [EMAIL_1], then "email" and "acme"
// take 2 and 3, and "acme" inside the address is never tagged again.
TEST(OwnTerms, NeverLookInsideATag) {
    const auto rules = terms_of({"acme", "email"});
    SessionMap map;
    // The e-mail address is the detectors' first: its value keeps the term and gets no
    // second tag, and the detector's tag is not a term's place.
    EXPECT_EQ(anonymized(*rules, "ann@acme.com, email acme", map), "[EMAIL_1], [TERM_2] [TERM_3]");
    EXPECT_EQ(map.placeholders.at("[EMAIL_1]"), "ann@acme.com");
    // Text that already holds this session's tags passes through unchanged.
    EXPECT_EQ(anonymized(*rules, "[EMAIL_1] [TERM_3]", map), "[EMAIL_1] [TERM_3]");
    // A bracketed word the user wrote is no tag of the session.
    EXPECT_EQ(anonymized(*rules, "[ACME] [EMAIL] [EMAIL_9]", map),
              "[[TERM_4]] [[TERM_5]] [EMAIL_9]");
    // Restoring returns the user's brackets around the restored words.
    EXPECT_EQ(restore_with_session(map, "[[TERM_4]] [[TERM_5]]"), "[ACME] [EMAIL]");

    // A pattern that would match inside tags sees only the text between them.
    const auto digits = compiled({{}, {{"NUMBER", R"(\d+)"}}});
    SessionMap other;
    EXPECT_EQ(anonymized(*digits, "10.0.0.1 port 8080", other), "[IP_ADDR_1] port [NUMBER_2]");

    // Without a session every bracketed capital word counts as a tag.
    EXPECT_EQ(apply_own_rules_unnumbered(rules.get(), "[EMAIL] [ACME] acme Email"),
              "[EMAIL] [ACME] [TERM] [TERM]");
    EXPECT_EQ(apply_own_rules_unnumbered(nullptr, "acme"), "acme");
}

// Numbers follow the order of the stages, not of the text: the detector's e-mail is 1, patterns 2
// and 3, terms 4 to 6. "cust" inside "CUST-123456" is not tagged again, and "Orion", given without
// a category, falls back to TERM.
TEST(OwnRules, RunAfterTheDetectorsPatternsFirstInTheSameNumbering) {
    OwnRulesSource source;
    source.patterns = {{"CUSTOMER_ID", R"(CUST-\d{6})"}, {"TICKET", R"((?i)\bticket-\d+)"}};
    source.terms = {{"Acme Corp", "CLIENT"}, {"cust", "TERM"}, {"Orion"}};
    const auto rules = compiled(source);
    SessionMap map;
    EXPECT_EQ(anonymized(*rules, "Acme Corp: CUST-123456 TICKET-7 cust orion ann@example.org", map),
              "[CLIENT_4]: [CUSTOMER_ID_2] [TICKET_3] [TERM_5] [TERM_6] [EMAIL_1]");
    EXPECT_EQ(restore_with_session(map, "[CLIENT_4] [CUSTOMER_ID_2] [TERM_6]"),
              "Acme Corp CUST-123456 orion");
    // The same value keeps its tag in later texts; a new spelling is a new value.
    EXPECT_EQ(anonymized(*rules, "ACME CORP and Acme Corp", map), "[CLIENT_7] and [CLIENT_4]");
}

// Uses the shared holder returned by own_rules(); every replace here is visible to the session
// chain on its next text, and the test resets the holder to null at its end.
TEST(OwnRules, TheSessionChainTakesTheCurrentSetForEachText) {
    ProxyState state;
    set_privacy_mode(state, true);
    const auto anonymize = [&state](std::string_view text) {
        return anonymize_text(state, text, "s").value["text"].get<std::string>();
    };
    EXPECT_EQ(anonymize("Orion"), "Orion");
    own_rules().replace(terms_of({"Orion"}, "PROJECT"));
    // The first tag in this state is number 1, and later numbers continue from there in the same
    // state, which is why Vega below becomes [TERM_2].
    EXPECT_EQ(anonymize("Orion"), "[PROJECT_1]");
    // A reader keeps the set it took while another replaces it.
    const std::shared_ptr<const OwnRules> taken = own_rules().current();
    own_rules().replace(terms_of({"Vega"}));
    EXPECT_EQ(apply_own_rules_unnumbered(taken.get(), "Orion Vega"), "[PROJECT] Vega");
    EXPECT_EQ(anonymize("Orion Vega"), "Orion [TERM_2]");
    own_rules().replace(nullptr);
    EXPECT_EQ(anonymize("Vega"), "Vega");

    // Replacing the set while other threads anonymise.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            own_rules().replace(i % 2 == 0 ? terms_of({"Deneb"}) : nullptr);
        }
    });
    for (int i = 0; i < 200; ++i) {
        SessionMap map;
        const std::string out = anonymize_with_session(map, "Deneb");
        EXPECT_TRUE(out == "Deneb" || out == "[TERM_1]") << out;
    }
    stop = true;
    writer.join();
    // Resets the holder so the other tests run with no user set.
    own_rules().replace(nullptr);
}

// One source for compile_own_rules with the exact error it must give, empty when it must be
// accepted.
struct Refusal {
    OwnRulesSource source;
    std::string error;
};

// Each limit is tested at its exact value, which is accepted, and one byte over, which is refused.
// Items are counted from 1, and only the first fault is reported, so {"ok"}, {"!?-"} names term 2.
// Two patterns may share a category (ID twice), since only the second one's syntax is refused.
std::vector<Refusal> refusals() {
    const std::string longest_category(kMaxOwnCategoryBytes, 'C');
    const std::string longest_term(kMaxOwnTermBytes, 'x');
    const std::string longest_pattern = "a" + std::string(kMaxOwnPatternBytes - 1, 'b');
    return {
        {{{{"ok"}}, {}}, ""},
        {{{{"  \t "}}, {}}, "term 1 is empty"},
        {{{{"ok"}, {"!?-"}}, {}}, "term 2 holds no letter or digit"},
        {{{{longest_term}}, {}}, ""},
        {{{{longest_term + "x"}}, {}}, "term 1 is longer than 256 bytes"},
        {{{{"bad\xff"}}, {}}, "term 1 is not valid UTF-8"},
        {{{{"x", "client"}}, {}},
         "term 1: the category must be capital letters, digits and underscores, beginning "
         "with a letter"},
        {{{{"x", "EMAIL"}}, {}}, "term 1: the category EMAIL is a built-in detector's"},
        {{{{"x", longest_category}}, {}}, ""},
        {{{{"x", longest_category + "C"}}, {}},
         "term 1: the category is longer than 32 characters"},
        {{{}, {{"", "x"}}}, "pattern 1: the category is empty"},
        {{{}, {{"9LIVES", "x"}}},
         "pattern 1: the category must be capital letters, digits and underscores, beginning "
         "with a letter"},
        {{{}, {{"IP_ADDR", "x"}}}, "pattern 1: the category IP_ADDR is a built-in detector's"},
        {{{}, {{"ID", "x"}, {"ID", "(ab"}}},
         "pattern 2 (ID) is not a valid regular expression: a parenthesis is not closed"},
        {{{}, {{"ID", "ab)"}}},
         "pattern 1 (ID) is not a valid regular expression: a closing parenthesis has no opening "
         "one"},
        {{{}, {{"ID", R"([\w-)"}}},
         "pattern 1 (ID) is not a valid regular expression: a character class is not closed "
         "with ]"},
        {{{}, {{"ID", R"([a\b])"}}},
         "pattern 1 (ID) is not a valid regular expression: \\b cannot stand inside a character "
         "class"},
        {{{}, {{"ID", "x*"}}}, "pattern 1 (ID) can match an empty text"},
        {{{}, {{"ID", "a|"}}}, "pattern 1 (ID) can match an empty text"},
        {{{}, {{"ID", R"((?=a)\b)"}}}, "pattern 1 (ID) can match an empty text"},
        {{{}, {{"ID", ""}}}, "pattern 1 (ID) is empty"},
        {{{}, {{"ID", longest_pattern}}}, ""},
        {{{}, {{"ID", longest_pattern + "c"}}}, "pattern 1 (ID) is longer than 1000 bytes"},
    };
}

// The rules are null exactly when an error is given, so a caller can test either one.
TEST(OwnRules, RefusesBadTermsAndPatternsWithTheReason) {
    for (const Refusal& c : refusals()) {
        const CompiledOwnRules result = compile_own_rules(c.source);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.rules != nullptr, c.error.empty()) << c.error;
    }
    // A rarer mistake is told in the regular-expression engine's own words.
    EXPECT_EQ(compile_own_rules({{}, {{"ID", "(?<n>a)(?<n>b)"}}}).error,
              "pattern 1 (ID) is not a valid regular expression: two named subpatterns have the "
              "same name (PCRE2_DUPNAMES not set)");
}

// The fake clock moves forward by "took" on every reading, so each measured compile time equals
// "took". Exactly the limit passes, while one nanosecond more is refused for pattern 1 and pattern
// 2 is never reached. The message is in whole milliseconds, so the overshoot still reads 100 ms.
TEST(OwnRules, RefusesPatternsThatTakeTooLongToCompile) {
    using std::chrono::nanoseconds;
    for (const nanoseconds took :
         {nanoseconds(kMaxOwnPatternCompileTime), kMaxOwnPatternCompileTime + nanoseconds(1)}) {
        auto now = std::chrono::steady_clock::time_point();
        const SteadyClock clock = [&now, took] { return now += took; };
        const CompiledOwnRules result =
            compile_own_rules({{}, {{"ID", "a"}, {"CODE", "b"}}}, clock);
        EXPECT_EQ(result.error, took == kMaxOwnPatternCompileTime
                                    ? ""
                                    : "pattern 1 (ID) takes 100 ms to compile, more than the "
                                      "100 ms allowed");
    }
}

// Both lists are filled to their limits, and every pattern shares category "P", which is allowed.
// One extra pattern is refused; after removing it, one extra term is refused.
TEST(OwnRules, RefusesMoreTermsOrPatternsThanTheLimits) {
    OwnRulesSource source;
    for (std::size_t i = 0; i < kMaxOwnTerms; ++i) {
        source.terms.push_back({"term" + std::to_string(i)});
    }
    for (std::size_t i = 0; i < kMaxOwnPatterns; ++i) {
        source.patterns.push_back({"P", "p" + std::to_string(i)});
    }
    EXPECT_EQ(compile_own_rules(source).error, "");
    source.patterns.push_back({"P", "p"});
    EXPECT_EQ(compile_own_rules(source).error, "more than 100 patterns");
    source.patterns.pop_back();
    source.terms.push_back({"one more"});
    EXPECT_EQ(compile_own_rules(source).error, "more than 100000 terms");
}

// Raw JSON for the terms list and the patterns list, and the reason it must give, empty when both
// lists are read.
struct JsonCase {
    const char* terms;
    const char* patterns;
    std::string error;
};

// The first case is valid and mixes a bare string with objects, with or without a category; the
// later cases each break one rule of the shape.
std::vector<JsonCase> json_refusals() {
    return {
        {R"(["Acme", {"term": "Orion", "category": "PROJECT"}, {"term": "Vega"}])",
         R"([{"category": "ID", "pattern": "ID-\\d+"}])", ""},
        {R"("Acme")", "[]", "terms: must be a list of terms"},
        {R"([1])", "[]", "terms: item 1 must be a string or an object with a string \"term\""},
        {R"(["a", {"category": "X"}])", "[]",
         "terms: item 2 must be a string or an object with a string \"term\""},
        {R"([{"term": "a", "category": 1}])", "[]", "terms: item 1: \"category\" must be a string"},
        {R"([{"term": "a", "kind": "X"}])", "[]",
         "terms: item 1: unknown member \"kind\" (a term has \"term\" and \"category\")"},
        {"[]", R"({})", "patterns: must be a list of {\"category\": …, \"pattern\": …} objects"},
        {"[]", R"(["ID-\\d+"])",
         "patterns: item 1 must be an object with \"category\" and \"pattern\""},
        {"[]", R"([{"category": "ID"}])",
         "patterns: item 1 must have both \"category\" and \"pattern\""},
        {"[]", R"([{"category": "ID", "pattern": 5}])",
         "patterns: item 1: \"pattern\" must be a string"},
        {"[]", R"([{"category": "ID", "pattern": "x", "flags": "i"}])",
         "patterns: item 1: unknown member \"flags\" (a pattern has \"category\" and "
         "\"pattern\")"},
    };
}

// Why the lists of the case are refused (empty when they are not), after the list's name.
std::string read_refusal(const JsonCase& c, bool named = true) {
    using nlohmann::json;
    OwnRulesSource source;
    // The terms list is read first, so a bad terms list hides any fault in the patterns; named is
    // false only for the Russian test, which compares reasons without the English prefix.
    if (std::string why = read_own_terms(json::parse(c.terms), source.terms); !why.empty()) {
        return (named ? "terms: " : "") + why;
    }
    if (std::string why = read_own_patterns(json::parse(c.patterns), source.patterns);
        !why.empty()) {
        return (named ? "patterns: " : "") + why;
    }
    return {};
}

// A bare string and an object without a category both take the default TERM.
TEST(OwnRules, ReadTheSettingsShapes) {
    using nlohmann::json;
    const std::vector<JsonCase> cases = json_refusals();
    for (const JsonCase& c : cases) {
        EXPECT_EQ(read_refusal(c), c.error) << c.terms << " " << c.patterns;
    }
    OwnRulesSource source;
    ASSERT_EQ(read_own_terms(json::parse(cases[0].terms), source.terms), "");
    ASSERT_EQ(source.terms.size(), 3u);
    EXPECT_EQ(source.terms[0].category, "TERM");
    EXPECT_EQ(source.terms[1].category, "PROJECT");
    EXPECT_EQ(source.terms[2].category, "TERM");

    std::vector<OwnTerm> lines;
    // A CRLF ending is removed, empty and blank lines are dropped, and the last line is kept
    // without a final newline, so three terms remain.
    EXPECT_EQ(read_own_term_lines("Acme Corp\r\n\n  \nОрион\nlast", lines), "");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].term, "Орион");
    EXPECT_EQ(read_own_term_lines("ok\nbad\xc3\n", lines), "line 2 is not valid UTF-8");
}

// With the program's Russian catalogue in use, every reason is Russian: the names of the
// settings file's members, the categories and numbers stay as written, no English word does.
class OwnRulesInRussian : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fails the fixture unless the Russian catalogue is found in the locale folder beside the
        // program and chosen.
        ASSERT_EQ(use_language({"ru"}, {program_directory() / "locale"}), "ru");
    }
    // Returns to English with no catalogue, so later tests compare against English reasons.
    void TearDown() override { use_catalogue(std::nullopt, "en"); }

    // A reason passes if it differs from the English one, has no unfilled {name} slot, and, once
    // quoted member names are cut out, has no run of two or more lowercase Latin letters. Capital
    // categories such as ID and numbers can stay, but a word like "pattern" fails.
    static void expect_russian(const std::string& why, const std::string& english) {
        SCOPED_TRACE(english);
        EXPECT_NE(why, english);
        EXPECT_FALSE(std::regex_search(why, std::regex("\\{[a-z]+\\}"))) << why;
        const std::string unquoted = std::regex_replace(why, std::regex("\"[^\"]*\""), "");
        EXPECT_FALSE(std::regex_search(unquoted, std::regex("[a-z]{2,}"))) << why;
    }
};

// Only refusals with an error are checked; for the slow clock the English text is just a label for
// the trace, since only the Russian checks can fail there.
TEST_F(OwnRulesInRussian, EveryReasonIsTranslated) {
    for (const Refusal& c : refusals()) {
        const std::string why = compile_own_rules(c.source).error;
        if (!c.error.empty()) {
            expect_russian(why, c.error);
        }
    }
    for (const JsonCase& c : json_refusals()) {
        if (!c.error.empty()) {
            expect_russian(read_refusal(c, false), c.error);
        }
    }
    std::vector<OwnTerm> lines;
    expect_russian(read_own_term_lines("bad\xc3", lines), "line 1 is not valid UTF-8");
    auto now = std::chrono::steady_clock::time_point();
    // Each reading jumps by twice the limit, so the first pattern is always too slow.
    const SteadyClock slow = [&now] { return now += 2 * kMaxOwnPatternCompileTime; };
    expect_russian(compile_own_rules({{}, {{"ID", "a"}}}, slow).error, "takes too long");
    OwnRulesSource many;
    many.patterns.assign(kMaxOwnPatterns + 1, {"P", "p"});
    expect_russian(compile_own_rules(many).error, "more than 100 patterns");
}

// find returns byte ranges [begin, end) in the original text: "[ACME]" is skipped as a tag,
// "Acme\n Corp" spans 7 to 17 across the line break, ID-7 spans 18 to 22 from the pattern, and
// "corp" spans 23 to 27. The term "id" finds nothing because the pattern holds that stretch.
TEST(OwnRules, FindTellsWhereTheirValuesStandInTheOriginal) {
    OwnRulesSource source;
    source.terms = {{"Acme Corp", "CLIENT"}, {"corp"}, {"id"}};  // "id" only where no pattern is
    source.patterns = {{"ID", R"(ID-\d+)"}};
    const auto rules = compiled(source);
    const std::string text = "[ACME] Acme\n Corp ID-7 corp";
    EXPECT_EQ(rules->find(text), (std::vector<MatchSpan>{{7, 17}, {18, 22}, {23, 27}}));
    // Those stretches are one word each when tags are paired with the original's words.
    EXPECT_EQ(build_tag_map(text, "[ACME] [CLIENT] [ID] [TERM]", rules->find(text)),
              (std::map<std::string, std::string>{{"[ACME]", "[ACME"},
                                                  {"[CLIENT]", "Acme\n Corp"},
                                                  {"[ID]", "ID-7"},
                                                  {"[TERM]", "corp"}}));
}

// The matcher against a plain search: every stretch of the text that starts and ends on a
// character that is not white space, folds like a term and has no word character beside a
// word character at the term's ends, then the longest of overlapping ones.
std::vector<TermMatcher::Match> plain_search(const std::vector<std::string>& terms,
                                             std::string_view text) {
    // try_emplace keeps the first index among terms that fold alike, matching the rule that such
    // terms are one.
    std::map<std::string, std::uint32_t> folded;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        folded.try_emplace(fold_for_matching(terms[i]), static_cast<std::uint32_t>(i));
    }
    std::vector<std::size_t> starts;  // character starts, and the end
    for (std::size_t p = 0; p < text.size(); p += unicode::decode(text, p).length) {
        starts.push_back(p);
    }
    starts.push_back(text.size());
    const auto word = [](std::string_view s, std::size_t p) {
        return unicode::is_word_char(unicode::decode(s, p).code_point);
    };
    const auto space = [](std::string_view s, std::size_t p) {
        return unicode::is_white_space(unicode::decode(s, p).code_point);
    };
    std::vector<TermMatcher::Match> found;
    // Tries every stretch between character starts, which is quadratic but simple, so half of a
    // folded character such as ß can never match.
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        for (std::size_t j = i + 1; j < starts.size(); ++j) {
            const std::size_t b = starts[i];
            const std::size_t e = starts[j];
            const std::size_t last = starts[j - 1];
            // Inner white space is allowed, so phrases match, but a stretch may not begin or end
            // on it.
            if (space(text, b) || space(text, last)) {
                continue;
            }
            const auto it = folded.find(fold_for_matching(text.substr(b, e - b)));
            if (it == folded.end()) {
                continue;
            }
            // A word character at either end of the stretch must not touch another word character
            // outside it; the text's start and end count as boundaries.
            if ((word(text, b) && i > 0 && word(text, starts[i - 1])) ||
                (word(text, last) && e < text.size() && word(text, e))) {
                continue;
            }
            found.push_back({b, e, it->second});
        }
    }
    // Longest first, then leftmost, never overlapping.
    std::vector<TermMatcher::Match> order = found;
    // Longest first, with ties broken by the earlier start; the greedy pass then keeps each
    // stretch that overlaps none already kept, and the final sort restores text order.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.end - a.begin != b.end - b.begin ? a.end - a.begin > b.end - b.begin
                                                  : a.begin < b.begin;
    });
    std::vector<TermMatcher::Match> kept;
    for (const auto& m : order) {
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const auto& k) { return m.begin < k.end && k.begin < m.end; })) {
            kept.push_back(m);
        }
    }
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.begin < b.begin; });
    return kept;
}

// Random terms and texts from a small alphabet, checked against plain_search with a fixed seed so
// any failure repeats with the same round and text.
TEST(TermMatcher, FindsWhatAPlainSearchFinds) {
    // A small alphabet with folds of every kind, so that terms share long prefixes and
    // suffixes (deep states, failure links) and texts are full of near misses.
    const std::vector<std::string> letters = {"a", "b", "A", "s", "S", "ß", "ẞ",  "i",
                                              "I", "İ", "ı", "ж", "Ж", " ", "\n", "-"};
    std::mt19937 rng(20240611);
    const auto random_text = [&](std::size_t chars) {
        std::string s;
        for (std::size_t k = 0; k < chars; ++k) {
            s += letters[rng() % letters.size()];
        }
        return s;
    };
    for (int round = 0; round < 60; ++round) {
        std::vector<std::string> terms;
        // The first 30 rounds use 1 to 6 terms and the rest up to 300, so larger automata are
        // tested too.
        const std::size_t count = 1 + rng() % (round < 30 ? 6 : 300);
        while (terms.size() < count) {
            std::string term = random_text(1 + rng() % 7);
            // A term made only of spaces and hyphens after folding is skipped.
            if (fold_for_matching(term).find_first_not_of(" -") != std::string::npos) {
                terms.push_back(term);
            }
        }
        const TermMatcher matcher(terms);
        for (int t = 0; t < 5; ++t) {
            const std::string text = random_text(rng() % 80);
            // One span covering the whole text, so the matcher searches all of it.
            const MatchSpan whole{0, text.size()};
            ASSERT_EQ(matcher.find(text, std::span(&whole, 1)), plain_search(terms, text))
                << "round " << round << " text [" << text << "]";
        }
    }
}

TEST(TermMatcher, TenThousandTerms) {
    std::vector<std::string> terms;
    for (int i = 0; i < 10'000; ++i) {
        // i * 7919 % 100000 spreads the numbers: i = 0 gives "Client 0", i = 1 "Проект 7919", i =
        // 2 "Client 15838".
        terms.push_back((i % 2 == 0 ? "Client " : "Проект ") + std::to_string(i * 7919 % 100'000));
    }
    const auto rules = terms_of(terms, "CLIENT");
    // All 10,000 terms stay, so no two fold alike.
    EXPECT_EQ(rules->term_count(), 10'000u);
    SessionMap map;
    // "client 7919" fails because 7919 belongs to Проект, and "Client 99999" is not in the list;
    // "CLIENT   0" matches across three spaces but, being a new spelling, gets number 4.
    EXPECT_EQ(anonymized(*rules,
                         "client 0 met ПРОЕКТ 7919 and Client 15838 (not client 7919 nor Client "
                         "99999), then CLIENT   0.",
                         map),
              "[CLIENT_1] met [CLIENT_2] and [CLIENT_3] (not client 7919 nor Client 99999), "
              "then [CLIENT_4].");
}

}  // namespace
}  // namespace vl::privacy
