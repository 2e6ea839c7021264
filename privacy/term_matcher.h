#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "privacy/regex.h"

namespace vl::privacy {

// The form in which terms are compared: every character case-folded (unicode::case_fold),
// every run of white space one space, and no white space at either end.
std::string fold_for_matching(std::string_view text);

// Finds any number of terms in one pass over a text: an Aho-Corasick automaton over the
// folded bytes of the terms, fed the text as it folds it, character by character. Its
// states near the root (where a search spends most of its time) have a full row of
// transitions; deeper ones list their children and fall back along their failure links.
// Immutable once built, so any number of threads may search with it at once.
class TermMatcher {
  public:
    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::uint32_t term = 0;  // index in the list the matcher was built from
        friend bool operator==(const Match&, const Match&) = default;
    };

    // The terms: well-formed UTF-8, each with something besides white space. Terms that
    // fold alike count once, as the first of them.
    explicit TermMatcher(std::span<const std::string> terms);

    // Where the terms stand in the text, searched within the segments (sorted, disjoint,
    // well-formed UTF-8; a term never spans two). A match begins and ends on whole
    // characters, and at an end where the term has a word character (unicode::is_word_char)
    // the text has none beside it. Of matches that overlap, the longest stays (of equally
    // long ones, the first). In text order.
    std::vector<Match> find(std::string_view text, std::span<const MatchSpan> segments) const;

    std::size_t state_count() const { return fail_.size(); }

  private:
    struct Term {
        std::uint32_t index;          // in the terms given
        std::uint32_t folded_length;  // bytes
        bool word_first;              // its first character is a word character
        bool word_last;               // its last character is a word character
    };

    std::uint32_t step(std::uint32_t state, std::uint8_t byte_class) const;
    void collect(std::string_view text, std::uint32_t state, std::uint64_t fed, std::size_t end,
                 const std::vector<std::uint64_t>& starts, std::vector<Match>& found) const;

    std::vector<Term> terms_;
    std::uint8_t class_of_[256] = {};     // folded byte -> its class (0: in no term)
    std::uint8_t ascii_class_[128] = {};  // ASCII text byte -> the class of its folded byte
    std::uint32_t class_count_ = 1;
    std::size_t starts_mask_ = 0;  // the ring of feed positions holds the longest term

    // Per state (0 is the root):
    std::vector<std::int32_t> row_;       // offset of its full row in dense_, or -1
    std::vector<std::uint32_t> first_;    // its children: edges first_[s] to first_[s + 1]
    std::vector<std::uint32_t> fail_;     // the longest proper suffix that is a state
    std::vector<std::int32_t> output_;    // the term that ends here (index in terms_), or -1
    std::vector<std::int32_t> next_out_;  // the next state along the failure links with a
                                          // term, or -1
    std::vector<std::uint8_t> reports_;   // a term ends here or along the failure links
    std::vector<std::uint8_t> edge_class_;
    std::vector<std::uint32_t> edge_target_;
    std::vector<std::uint32_t> dense_;
};

}  // namespace vl::privacy
