/*
 * Finds case-insensitive occurrences of a list of terms in text with an Aho-Corasick automaton
 * built over the terms' folded bytes. The constructor folds and sorts the terms, gives each byte
 * they use a compact class, and builds a trie from their shared prefixes. It then fills failure
 * links, output chains and dense transition rows breadth first. find folds each segment's
 * characters on the fly, collapsing white space as fold_for_matching does, and feeds the bytes to
 * step. A ring of text positions lets collect turn a reporting state back into a byte range of the
 * original text, and longest_of_overlapping then thins the matches.
 */
#include "privacy/term_matcher.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <set>
#include <utility>

#include "privacy/case_fold.h"
#include "privacy/unicode.h"

namespace vl::privacy {
namespace {

constexpr std::uint32_t kRoot = 0;
constexpr std::int32_t kNone = -1;
// States up to this depth get a full row of transitions, within the budget of cells below:
// a search rarely goes deeper than a few bytes into the terms.
constexpr std::uint32_t kMaxDenseDepth = 3;
// Rows go to states in breadth-first order only while their cells fit, so the more classes there
// are, the fewer shallow states get a row; the others use their sparse edges.
constexpr std::size_t kMaxDenseCells = std::size_t{1} << 22;
// In the ring of feed positions: the byte fed is the first of its character's folding.
constexpr std::uint64_t kFirstOfCharacter = std::uint64_t{1} << 63;

constexpr bool is_ascii_space(unsigned char b) {
    return b == ' ' || (b >= '\t' && b <= '\r');
}

constexpr bool is_ascii_word(unsigned char b) {
    // b | 0x20 lowers an ASCII capital and maps no other byte into a-z, so one range test covers
    // both cases.
    return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
}

// The folded byte of an ASCII character; white space is one space.
constexpr unsigned char fold_ascii(unsigned char b) {
    if (is_ascii_space(b)) {
        return ' ';
    }
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// Bytes below 0x80 are tested directly; otherwise the whole character ending at pos is decoded
// from the start that previous_start finds.
bool word_char_before(std::string_view text, std::size_t pos) {
    if (pos == 0) {
        return false;
    }
    const auto b = static_cast<unsigned char>(text[pos - 1]);
    if (b < 0x80) {
        return is_ascii_word(b);
    }
    return unicode::is_word_char(
        unicode::decode(text, unicode::previous_start(text, pos)).code_point);
}

bool word_char_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return false;
    }
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
        return is_ascii_word(b);
    }
    return unicode::is_word_char(unicode::decode(text, pos).code_point);
}

// The first and the last character of a text that are not white space.
std::pair<char32_t, char32_t> edge_characters(std::string_view text) {
    // 0 means not seen yet, so for a text of only white space both stay 0.
    char32_t first = 0;
    char32_t last = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const unicode::Char ch = unicode::decode(text, pos);
        if (!unicode::is_white_space(ch.code_point)) {
            if (first == 0) {
                first = ch.code_point;
            }
            last = ch.code_point;
        }
        pos += ch.length;
    }
    return {first, last};
}

// Keeps, of matches that overlap, the longest (of equally long ones the first); the matches
// come sorted by their start and leave in text order.
std::vector<TermMatcher::Match> longest_of_overlapping(std::vector<TermMatcher::Match> found) {
    std::vector<TermMatcher::Match> kept;
    kept.reserve(found.size());
    const auto longer = [](const TermMatcher::Match& a, const TermMatcher::Match& b) {
        const std::size_t la = a.end - a.begin;
        const std::size_t lb = b.end - b.begin;
        return la != lb ? la > lb : a.begin < b.begin;
    };
    // Example: [0,5), [2,9) and [7,10) form one cluster, because each begins before the furthest
    // end so far.
    std::size_t i = 0;
    while (i < found.size()) {
        // A cluster: matches each of which overlaps the stretch of those before it.
        std::size_t j = i + 1;
        std::size_t cluster_end = found[i].end;
        while (j < found.size() && found[j].begin < cluster_end) {
            cluster_end = std::max(cluster_end, found[j].end);
            ++j;
        }
        if (j == i + 1) {
            kept.push_back(found[i]);
            i = j;
            continue;
        }
        std::vector<TermMatcher::Match> cluster(found.begin() + static_cast<std::ptrdiff_t>(i),
                                                found.begin() + static_cast<std::ptrdiff_t>(j));
        // In length order the example gives [2,9), [0,5), [7,10). [2,9) is taken, and the other
        // two touch it and are skipped.
        std::sort(cluster.begin(), cluster.end(), longer);
        std::set<std::pair<std::size_t, std::size_t>> taken;  // (begin, end), disjoint
        for (const TermMatcher::Match& m : cluster) {
            // lower_bound gives the first taken range starting at or after m.begin, which overlaps
            // m if it starts before m ends; the range before it overlaps if it ends after m
            // begins.
            const auto after = taken.lower_bound({m.begin, 0});
            if (after != taken.end() && after->first < m.end) {
                continue;
            }
            if (after != taken.begin() && std::prev(after)->second > m.begin) {
                continue;
            }
            taken.insert({m.begin, m.end});
        }
        for (const TermMatcher::Match& m : cluster) {
            if (taken.contains({m.begin, m.end})) {
                kept.push_back(m);
            }
        }
        // The cluster was walked in length order, so its kept matches, the last taken.size()
        // entries of kept, are put back in text order.
        std::sort(kept.end() - static_cast<std::ptrdiff_t>(taken.size()), kept.end(),
                  [](const auto& a, const auto& b) { return a.begin < b.begin; });
        i = j;
    }
    return kept;
}

}  // namespace

// Follows failure links until a state has a dense row, which answers every class at once, or a
// sparse edge for the class. The root is first in the breadth-first order and always fits the
// budget, so it has a row and the loop ends there at the latest.
[[gnu::always_inline]] inline std::uint32_t TermMatcher::step(std::uint32_t state,
                                                              std::uint8_t byte_class) const {
    for (;;) {
        const std::int32_t row = row_[state];
        if (row >= 0) {
            return dense_[static_cast<std::size_t>(row) + byte_class];
        }
        for (std::uint32_t e = first_[state]; e < first_[state + 1]; ++e) {
            if (edge_class_[e] == byte_class) {
                return edge_target_[e];
            }
        }
        state = fail_[state];
    }
}

std::string fold_for_matching(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // space is set only once out holds something, and a pending space is written only before a
    // later character. Leading and trailing white space therefore vanish, and each inner run
    // becomes one space.
    bool space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const unicode::Char ch = unicode::decode(text, pos);
        if (unicode::is_white_space(ch.code_point)) {
            space = !out.empty();
        } else {
            if (space) {
                out += ' ';
                space = false;
            }
            const std::string_view folded = unicode::case_fold(ch.code_point);
            out += folded.empty() ? text.substr(pos, ch.length) : folded;
        }
        pos += ch.length;
    }
    return out;
}

TermMatcher::TermMatcher(std::span<const std::string> terms) {
    // The folded terms in byte order, each with its index; of terms that fold alike, the
    // first comes first.
    std::vector<std::pair<std::string, std::uint32_t>> folded;
    folded.reserve(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) {
        std::string f = fold_for_matching(terms[i]);
        // A term that folds to nothing is left out and never matches.
        if (!f.empty()) {
            folded.emplace_back(std::move(f), static_cast<std::uint32_t>(i));
        }
    }
    std::sort(folded.begin(), folded.end());

    // Byte classes, in byte order: class 0 stands for every byte that is in no term.
    bool used[256] = {};
    // Starting at 1 keeps the ring at least one slot long even when there are no terms.
    std::size_t longest = 1;
    for (const auto& [f, index] : folded) {
        for (const char c : f) {
            used[static_cast<unsigned char>(c)] = true;
        }
        longest = std::max(longest, f.size());
    }
    for (std::size_t b = 0; b < 256; ++b) {
        if (used[b]) {
            class_of_[b] = static_cast<std::uint8_t>(class_count_++);
        }
    }
    for (unsigned char b = 0; b < 128; ++b) {
        // find steps ASCII bytes through this table, which applies fold_ascii first, so capitals
        // and white space need no call to the case folder.
        ascii_class_[b] = class_of_[fold_ascii(b)];
    }
    // The ring must be at least as long as the longest folded term, so that a match's first byte
    // is still in it. A longest of 5 gives 8 slots and mask 7.
    starts_mask_ = std::bit_ceil(longest) - 1;

    // The trie, from the sorted terms: each term shares the path of its common prefix with
    // the one before it.
    std::vector<std::uint32_t> parent{kRoot};
    std::vector<std::uint8_t> via{0};
    std::vector<std::uint32_t> depth{0};
    output_.assign(1, kNone);
    // path holds the nodes along the previous term, root first. Cutting it to common + 1 keeps the
    // nodes of the shared prefix, and new nodes hang below them.
    std::vector<std::uint32_t> path{kRoot};
    std::string_view previous;
    for (const auto& [f, index] : folded) {
        std::size_t common = 0;
        while (common < previous.size() && common < f.size() && previous[common] == f[common]) {
            ++common;
        }
        if (common == f.size() && common == previous.size()) {
            continue;  // folds like the term before it
        }
        path.resize(common + 1);
        for (std::size_t k = common; k < f.size(); ++k) {
            const auto node = static_cast<std::uint32_t>(parent.size());
            parent.push_back(path.back());
            via.push_back(class_of_[static_cast<unsigned char>(f[k])]);
            depth.push_back(static_cast<std::uint32_t>(k + 1));
            output_.push_back(kNone);
            path.push_back(node);
        }
        // The word-edge flags come from the unfolded term's first and last non-space characters: a
        // side that is a word character must not touch another word character in the text.
        const auto [first, last] = edge_characters(terms[index]);
        // The last node's output is the term's position in terms_. Of terms that fold alike, only
        // the first reaches here.
        output_[path.back()] = static_cast<std::int32_t>(terms_.size());
        terms_.push_back({index, static_cast<std::uint32_t>(f.size()), unicode::is_word_char(first),
                          unicode::is_word_char(last)});
        previous = f;
    }
    const std::size_t states = parent.size();

    // Children by parent, in class order (nodes were made in that order per parent).
    first_.assign(states + 1, 0);
    for (std::size_t node = 1; node < states; ++node) {
        // Counting each node into first_[parent + 1] and taking prefix sums makes first_[p] to
        // first_[p + 1] the edge slots of node p.
        ++first_[parent[node] + 1];
    }
    std::partial_sum(first_.begin(), first_.end(), first_.begin());
    edge_class_.resize(states - 1);
    edge_target_.resize(states - 1);
    {
        std::vector<std::uint32_t> fill(first_.begin(), first_.end() - 1);
        for (std::size_t node = 1; node < states; ++node) {
            const std::uint32_t e = fill[parent[node]]++;
            edge_class_[e] = via[node];
            edge_target_[e] = static_cast<std::uint32_t>(node);
        }
    }

    // Failure links and rows, breadth first: everything a state's links need is nearer the
    // root and done before it.
    fail_.assign(states, kRoot);
    next_out_.assign(states, kNone);
    row_.assign(states, -1);
    reports_.assign(states, 0);
    std::vector<std::uint32_t> order{kRoot};
    order.reserve(states);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint32_t u = order[k];
        // A row starts as a copy of the failure state's transitions and is then overwritten by the
        // state's own edges, so a state with a row never takes a failure step. fail_[u] was set
        // when u's parent was handled.
        if (depth[u] <= kMaxDenseDepth && dense_.size() + class_count_ <= kMaxDenseCells) {
            row_[u] = static_cast<std::int32_t>(dense_.size());
            dense_.resize(dense_.size() + class_count_, kRoot);
            for (std::uint32_t c = 0; c < class_count_; ++c) {
                dense_[row_[u] + c] =
                    u == kRoot ? kRoot : step(fail_[u], static_cast<std::uint8_t>(c));
            }
            for (std::uint32_t e = first_[u]; e < first_[u + 1]; ++e) {
                dense_[row_[u] + edge_class_[e]] = edge_target_[e];
            }
        }
        for (std::uint32_t e = first_[u]; e < first_[u + 1]; ++e) {
            const std::uint32_t v = edge_target_[e];
            // A child fails to wherever its parent's failure state goes on the same class, and a
            // child of the root fails to the root.
            fail_[v] = u == kRoot ? kRoot : step(fail_[u], edge_class_[e]);
            // next_out_ is the nearest state on the failure chain that ends a term. collect
            // follows only these states, never ones that end nothing.
            next_out_[v] = output_[fail_[v]] != kNone ? static_cast<std::int32_t>(fail_[v])
                                                      : next_out_[fail_[v]];
            // reports_ lets find skip collect for states where no term ends.
            reports_[v] = output_[v] != kNone || next_out_[v] != kNone;
            order.push_back(v);
        }
    }
}

void TermMatcher::collect(std::string_view text, std::uint32_t state, std::uint64_t fed,
                          std::size_t end, const std::vector<std::uint64_t>& starts,
                          std::vector<Match>& found) const {
    for (std::int32_t s = output_[state] != kNone ? static_cast<std::int32_t>(state)
                                                  : next_out_[state];
         s != kNone; s = next_out_[static_cast<std::size_t>(s)]) {
        const Term& term = terms_[static_cast<std::size_t>(output_[static_cast<std::size_t>(s)])];
        // fed counts the byte just stepped, so a term of folded length L covers feeds fed + 1 - L
        // to fed. With fed 9 and L 4 its first byte is feed 6, and the ring gives that byte's text
        // position.
        const std::uint64_t start = starts[(fed + 1 - term.folded_length) & starts_mask_];
        if ((start & kFirstOfCharacter) == 0) {
            continue;  // begins inside the folding of a character ("s" of "ß")
        }
        const std::size_t begin = static_cast<std::size_t>(start & ~kFirstOfCharacter);
        // A term is dropped if a word character stands just before begin while its first character
        // is a word character, or just at end while its last one is.
        if ((term.word_first && word_char_before(text, begin)) ||
            (term.word_last && word_char_at(text, end))) {
            continue;
        }
        found.push_back({begin, end, term.index});
    }
}

std::vector<TermMatcher::Match> TermMatcher::find(std::string_view text,
                                                  std::span<const MatchSpan> segments) const {
    std::vector<Match> found;
    if (terms_.empty()) {
        return found;
    }
    // Where in the text each of the latest bytes fed to the automaton came from.
    std::vector<std::uint64_t> starts(starts_mask_ + 1, 0);
    // fed keeps counting across segments, but each segment restarts at the root, so no match spans
    // two segments.
    std::uint64_t fed = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (const MatchSpan& segment : segments) {
        std::uint32_t state = kRoot;
        // space carries over between the ASCII and the decoding paths, so a mixed run of white
        // space is still fed as one space.
        bool space = false;  // the latest character fed was white space
        std::size_t pos = segment.begin;
        while (pos < segment.end) {
            const unsigned char b = bytes[pos];
            // An ASCII byte is fed as one byte. ascii_class_ gives the class of its fold, so its
            // folding is always one byte and starts a character.
            if (b < 0x80) {
                const bool is_space = is_ascii_space(b);
                if (is_space && space) {
                    ++pos;
                    continue;
                }
                space = is_space;
                starts[fed & starts_mask_] = pos | kFirstOfCharacter;
                state = step(state, ascii_class_[b]);
                ++pos;
                if (reports_[state] != 0) {
                    collect(text, state, fed, pos, starts, found);
                }
                ++fed;
                continue;
            }
            const unicode::Char ch = unicode::decode(text, pos);
            std::string_view folded;
            if (unicode::is_white_space(ch.code_point)) {
                if (space) {
                    pos += ch.length;
                    continue;
                }
                space = true;
                folded = " ";
            } else {
                space = false;
                folded = unicode::case_fold(ch.code_point);
                if (folded.empty()) {
                    folded = text.substr(pos, ch.length);
                }
            }
            const std::size_t end = pos + ch.length;
            for (std::size_t k = 0; k < folded.size(); ++k) {
                // Only the first byte of a character's folding is marked as a start, so a term
                // whose first byte falls inside a folding is rejected in collect.
                starts[fed & starts_mask_] = pos | (k == 0 ? kFirstOfCharacter : 0);
                state = step(state, class_of_[static_cast<unsigned char>(folded[k])]);
                // Matches are collected only after the last byte of a folding, so none ends inside
                // a character.
                if (k + 1 == folded.size() && reports_[state] != 0) {
                    collect(text, state, fed, end, starts, found);
                }
                ++fed;
            }
            pos = end;
        }
    }
    // longest_of_overlapping needs start order, and of matches starting together the longer comes
    // first.
    std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    return longest_of_overlapping(std::move(found));
}

}  // namespace vl::privacy
