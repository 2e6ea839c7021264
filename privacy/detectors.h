#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vl::privacy {

// A detector of the catalogue: a category name (used verbatim inside placeholder tags)
// and the pattern's source text as the catalogue writes it.
struct Detector {
    std::string_view category;
    std::string_view pattern;
};

// An entry of the fallback list: a pattern and the fixed tag that replaces its matches.
struct FallbackEntry {
    std::string_view pattern;
    std::string_view replacement;
};

// The ten detectors, in their order of application.
std::span<const Detector> detector_catalogue();

// The six fallback entries, in their order of application.
std::span<const FallbackEntry> fallback_list();

// The regular-expression engine failed on a text (match limit, depth limit, memory).
// Never taken for "no match": the text cannot be reported as anonymised.
class ScanError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Receives (category, whole match) and returns the replacement text.
using Tagger = std::function<std::string(std::string_view category, std::string_view match)>;

// Runs the ten detectors in order over a UTF-8 text, replacing every match by the tagger's
// answer; the tagger is called once per match, in text order within one detector. Invalid
// UTF-8 sequences stay as they are and are never part of a match: the text between them is
// scanned, and a word boundary sees them as non-word. Throws ScanError on an engine failure.
std::string apply_detectors(std::string_view text, const Tagger& tagger);

// The same, for a text the caller gives up: its buffer serves the chain, which saves a copy
// of the text's size.
std::string apply_detectors_to_owned(std::string&& text, const Tagger& tagger);

// Applies the fallback list, with invalid UTF-8 treated as by apply_detectors. Throws
// ScanError on an engine failure.
std::string anonymize_regex(std::string_view text);

// The patterns that actually run, index-aligned with detector_catalogue() and
// fallback_list(): the same dialect (see translate_pattern in privacy/regex.h), with the
// same matches as the table's text, but rewritten with possessive quantifiers,
// backtracking-control verbs and one-sided word boundaries so that every search runs in
// time linear in the text.
std::span<const std::string_view> detector_search_patterns();
std::span<const std::string_view> fallback_search_patterns();

// Test hook: while alive, apply_detectors searches every detector's pattern over the whole
// text instead of only where its prefilter sees candidates.
class ScopedWholeTextSearch {
  public:
    ScopedWholeTextSearch() noexcept;
    ~ScopedWholeTextSearch();
    ScopedWholeTextSearch(const ScopedWholeTextSearch&) = delete;
    ScopedWholeTextSearch& operator=(const ScopedWholeTextSearch&) = delete;

  private:
    bool previous_;
};

// Test hook: while alive, the search of the named detector fails with ScanError, as an
// engine failure would, after the detectors before it have run; the first `succeeding`
// searches of it succeed (the first texts of a call scanned, a later one failing).
class ScopedDetectorFailure {
  public:
    explicit ScopedDetectorFailure(std::string_view category, int succeeding = 0);
    ~ScopedDetectorFailure();
    ScopedDetectorFailure(const ScopedDetectorFailure&) = delete;
    ScopedDetectorFailure& operator=(const ScopedDetectorFailure&) = delete;

  private:
    int previous_;
};

}  // namespace vl::privacy
