#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "privacy/detectors.h"
#include "privacy/regex.h"
#include "privacy/term_matcher.h"

// The user's own sensitive terms and patterns: what only the user knows to keep out (a
// client's name, a project, a customer number format). They run after the ten detectors:
// the patterns in their order, then all terms in one pass, each match replaced by a tag of
// the category the user named, from the same tagger (so in the same session map and
// numbering as the detectors' tags).
namespace vl::privacy {

// The category of a term given without one.
inline constexpr std::string_view kDefaultTermCategory = "TERM";
// Limits. A category is 1 to kMaxOwnCategoryBytes capital letters, digits and underscores,
// beginning with a letter, and none of the ten detectors' categories.
inline constexpr std::size_t kMaxOwnCategoryBytes = 32;
inline constexpr std::size_t kMaxOwnTerms = 100'000;
inline constexpr std::size_t kMaxOwnTermBytes = 256;
inline constexpr std::size_t kMaxOwnPatterns = 100;
inline constexpr std::size_t kMaxOwnPatternBytes = 1000;
// A pattern that takes longer than this to compile (PCRE2 and its JIT) is refused.
inline constexpr std::chrono::milliseconds kMaxOwnPatternCompileTime{100};

struct OwnTerm {
    std::string term;
    std::string category{kDefaultTermCategory};
};

struct OwnPattern {
    std::string category;
    std::string pattern;  // the detectors' dialect (see translate_pattern in privacy/regex.h)
};

struct OwnRulesSource {
    std::vector<OwnTerm> terms;
    std::vector<OwnPattern> patterns;
};

// Read the settings file's members, appending to the list; each answers why the value is
// refused (empty when it is not). Items are counted from 1 in the messages, which never
// quote a term or a pattern. Here and below, the reasons are in the user's language (tr()).
//   "private_terms": a list whose items are strings (a term of category TERM) or objects
//                    {"term": "Acme Corp", "category": "CLIENT"} ("category" optional)
//   "private_patterns": a list of objects {"category": "CUSTOMER_ID", "pattern": "CUST-\\d{6}"}
std::string read_own_terms(const nlohmann::json& value, std::vector<OwnTerm>& terms);
std::string read_own_patterns(const nlohmann::json& value, std::vector<OwnPattern>& patterns);
// A plain text list: one term of category TERM per line (line feeds or CR LF; lines of only
// white space skipped).
std::string read_own_term_lines(std::string_view text, std::vector<OwnTerm>& terms);

// Why a category is refused (empty when it is not).
std::string own_category_error(std::string_view category);

// Whether the bracketed text at hand ("[" ... "]") is a tag, whose inside no rule looks into.
using TagTest = std::function<bool(std::string_view bracketed)>;

// A checked and compiled set of own terms and patterns; immutable, shared by any number of
// threads.
class OwnRules {
  public:
    struct Pattern {
        std::string category;
        Regex regex;
    };

    OwnRules(std::vector<Pattern> patterns, std::vector<std::string> terms,
             std::vector<std::string> term_categories);

    bool empty() const { return patterns_.empty() && term_categories_.empty(); }
    std::size_t pattern_count() const { return patterns_.size(); }
    std::size_t term_count() const { return term_categories_.size(); }

    // Replaces, in a text the detectors have run over, every match of the patterns (in
    // their order) and then of the terms by tagger(category, match). Nothing inside a tag
    // (a bracketed run of capital letters, digits and underscores that is_tag accepts, or a
    // tag made here) is looked at, nor does a match reach across one; invalid UTF-8 is
    // treated as by the detectors. Throws ScanError when a pattern's search fails.
    std::string apply(std::string text, const Tagger& tagger, const TagTest& is_tag) const;

    // Where the patterns and then the terms find something in a text without a session
    // (every bracketed run of capital letters, digits and underscores counting as a tag), in
    // the text's own positions, in order. Throws ScanError when a pattern's search fails.
    std::vector<MatchSpan> find(std::string_view text) const;

  private:
    std::vector<Pattern> patterns_;
    std::vector<std::string> term_categories_;  // index-aligned with the matcher's terms
    std::optional<TermMatcher> terms_;
};

struct CompiledOwnRules {
    std::shared_ptr<const OwnRules> rules;  // set when error is empty
    std::string error;                      // why the set is refused
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Checks and compiles the set: terms trimmed of white space, within the limits above, each
// holding a letter or a digit; patterns within the limits, compiled by the detectors'
// engine, and unable to match an empty text. `clock` times each pattern's compilation.
CompiledOwnRules compile_own_rules(const OwnRulesSource& source,
                                   const SteadyClock& clock = std::chrono::steady_clock::now);

// The rules applied with un-numbered tags "[CATEGORY]", for texts that have no session (the
// fallback list's and the model's roads); every bracketed run of capital letters, digits
// and underscores counts as a tag. Nothing to do without rules.
std::string apply_own_rules_unnumbered(const OwnRules* rules, std::string text);

// The current set of own rules, replaced as a whole: a reader keeps the set it took for as
// long as it holds it, and the next text takes the newest.
class OwnRulesHolder {
  public:
    std::shared_ptr<const OwnRules> current() const { return rules_.load(); }
    void replace(std::shared_ptr<const OwnRules> rules) { rules_.store(std::move(rules)); }

  private:
    std::atomic<std::shared_ptr<const OwnRules>> rules_;
};

// The process's own rules, which the session chain applies: none until the program sets
// them from the user's settings (or a settings page replaces them).
OwnRulesHolder& own_rules();

}  // namespace vl::privacy
