#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// PCRE2's compiled-pattern type, declared here so that pcre2.h stays out of this header.
struct pcre2_real_code_8;

namespace vl::privacy {

// Rewrites a pattern of the detector dialect into PCRE2 syntax with the same matches.
// The dialect gives its shorthands their Unicode meaning, which differs from PCRE2's own
// (even with PCRE2_UCP) at a few characters:
//   \d  a decimal digit (general category Nd)
//   \s  a character with the White_Space property (U+180E is not one)
//   \w  a word character: Alphabetic, marks, Nd, connector punctuation, Join_Control
//       (U+0301, U+200D and U+203F are; U+00B2 is not)
//   \b  a boundary between a word character and a non-word character or an end
// and their negations \D, \S, \W, \B. They are spelled out as Unicode properties; \w and \W
// may not appear inside a character class. Everything else (literals, classes, groups,
// quantifiers, inline flags, backtracking-control verbs) is copied as written, so PCRE2
// extensions may be mixed in. Throws std::invalid_argument on a malformed pattern, with why
// in the user's language.
std::string translate_pattern(std::string_view pattern);

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// The byte range [begin, end) of one match.
struct MatchSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const MatchSpan&, const MatchSpan&) = default;
};

// A range of positions at which a match may start: first <= start <= last.
struct StartWindow {
    std::size_t first = 0;
    std::size_t last = 0;
    friend bool operator==(const StartWindow&, const StartWindow&) = default;
};

// The well-formed stretches of a text, in order: every valid character lies in one, and
// each run of invalid bytes separates two. A well-formed text is one run, even when empty.
std::vector<MatchSpan> well_formed_runs(std::string_view text);

// A PCRE2 pattern compiled once with UTF and UCP, JIT-compiled when the platform allows, and
// shareable by any number of threads at once (each search takes match scratch space from a
// shared pool).
class Regex {
  public:
    // Compiles a pattern in PCRE2 syntax (see translate_pattern). Throws
    // std::invalid_argument with why, in the user's language for the common mistakes and in
    // PCRE2's words for the rest.
    explicit Regex(std::string_view pcre2_pattern);
    ~Regex();
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // All non-overlapping matches, left to right; each search resumes at the end of the
    // previous match (an empty match advances one character). Invalid UTF-8 sequences are
    // never part of a match and lookarounds do not see across them: the text is searched
    // one well-formed run at a time. `valid_utf8` is the caller's knowledge that the whole
    // text is well-formed, which spares a check. Throws ScanError when the engine gives up
    // (match limit, JIT stack, memory).
    std::vector<MatchSpan> find_all(std::string_view text, bool valid_utf8) const;

    // The same, with the text's runs from well_formed_runs(text) computed by the caller.
    std::vector<MatchSpan> find_all(std::string_view text, std::span<const MatchSpan> runs) const;

    // The same matches as find_all(text, runs), provided that each of them starts inside one
    // of the windows (sorted, not overlapping): the search runs only there, while everything
    // a match looks at (lookarounds, its extent) is the whole run around it.
    std::vector<MatchSpan> find_all(std::string_view text, std::span<const MatchSpan> runs,
                                    std::span<const StartWindow> windows) const;

    // Whether the pattern matches anywhere in a well-formed text.
    bool matches(std::string_view text) const;

    // Whether the pattern runs as JIT-compiled machine code.
    bool jit_compiled() const noexcept { return jit_; }

    // Whether a match may be empty (PCRE2's cautious answer: true also where it cannot tell).
    bool can_match_empty() const noexcept { return can_match_empty_; }

  private:
    pcre2_real_code_8* code_ = nullptr;
    bool jit_ = false;
    std::size_t min_length_ = 0;  // in characters
    bool can_match_empty_ = true;
};

// The match limit of one search, the engine's measure of work: generous enough that no
// linear-time pattern reaches it on any text, while a runaway search still ends with
// ScanError. `searched` is the number of bytes from the search's start to the end of the
// subject.
std::uint32_t match_limit_for(std::size_t searched) noexcept;

// Test hook: while alive, every search runs with the given match limit instead.
class ScopedMatchLimitOverride {
  public:
    explicit ScopedMatchLimitOverride(std::uint32_t limit) noexcept;
    ~ScopedMatchLimitOverride();
    ScopedMatchLimitOverride(const ScopedMatchLimitOverride&) = delete;
    ScopedMatchLimitOverride& operator=(const ScopedMatchLimitOverride&) = delete;

  private:
    std::uint32_t previous_;
};

}  // namespace vl::privacy
