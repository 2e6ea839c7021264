/*
 * Checks the user's own terms and patterns, compiles them into an immutable OwnRules set, and
 * applies or locates their matches in text that already carries tags. The readers append items
 * from JSON or plain lines, and compile_own_rules turns those items into a shared set or a
 * translated reason for refusing it. apply first finds the existing tags, then runs each pattern
 * and finally all terms over the stretches between tags, rewriting every match into the tagger's
 * output, which then counts as a tag itself. find runs the same searches without rewriting, so its
 * positions stay those of the original text. A process-wide holder, never destroyed, publishes the
 * current set.
 */
#include "privacy/own_rules.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "base/translation.h"
#include "privacy/unicode.h"

namespace vl::privacy {
namespace {

// A tag is "[", a capital letter, capital letters, digits and underscores, and "]": at most
// a category, "_", a 20-digit number and the brackets.
constexpr std::size_t kMaxTagBytes = kMaxOwnCategoryBytes + 23;

// Only ASCII capitals, digits and underscore pass; lower-case letters never do. The rule that a
// category begins with a letter is checked separately by each caller.
constexpr bool is_category_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The number of the index'th item of a list, as the messages count them (from 1).
std::string nth(std::size_t index) {
    // For example, index 0 gives "1".
    return std::to_string(index + 1);
}

// The text without white space at either end.
std::string_view trim(std::string_view text) {
    // Decodes whole code points from the front, and from the back through previous_start, so
    // multi-byte white space is removed in one piece. An all-white text ends with begin meeting
    // end and gives an empty view.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const unicode::Char ch = unicode::decode(text, begin);
        if (!unicode::is_white_space(ch.code_point)) {
            break;
        }
        begin += ch.length;
    }
    while (end > begin) {
        const std::size_t start = unicode::previous_start(text, end);
        if (!unicode::is_white_space(unicode::decode(text, start).code_point)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Empty text gives false; a term must hold at least one code point that unicode::is_alphanumeric
// accepts.
bool has_alphanumeric(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const unicode::Char ch = unicode::decode(text, pos);
        if (unicode::is_alphanumeric(ch.code_point)) {
            return true;
        }
        pos += ch.length;
    }
    return false;
}

// The tags in the text, in order.
std::vector<MatchSpan> find_tags(std::string_view text, const TagTest& is_tag) {
    std::vector<MatchSpan> tags;
    // The inner scan stops kMaxTagBytes bytes after the "[", so the longest accepted tag is 55
    // bytes: 53 inside plus the brackets. For example, "[A]" at 0 leaves p at 2 and gives the span
    // {0, 3}.
    std::size_t open = text.find('[');
    while (open != std::string_view::npos) {
        std::size_t p = open + 1;
        const std::size_t limit = std::min(text.size(), open + kMaxTagBytes);
        while (p < limit && is_category_char(text[p])) {
            ++p;
        }
        // The bracketed text must hold at least one character, start with a capital, and be
        // accepted by is_tag. After a tag the search resumes past its "]"; after a refusal it
        // resumes at the next byte, so "[[A]" still finds "[A]" at 1.
        if (p < text.size() && text[p] == ']' && p > open + 1 && text[open + 1] >= 'A' &&
            text[open + 1] <= 'Z' && is_tag(text.substr(open, p + 1 - open))) {
            tags.push_back({open, p + 1});
            open = text.find('[', p + 1);
        } else {
            open = text.find('[', open + 1);
        }
    }
    return tags;
}

// The well-formed stretches of the text between the tags.
std::vector<MatchSpan> segments_between(std::string_view text, const std::vector<MatchSpan>& tags) {
    std::vector<MatchSpan> segments;
    // The tags must be in begin order and must not overlap; find_tags, rewrite and find's merge
    // all keep them that way. The tag iterator only moves forward. Taking the max with each tag's
    // end clips off a tag that starts before the run. For example, run {0,10} with tag {3,6} gives
    // {0,3} and {6,10}.
    auto tag = tags.begin();
    for (const MatchSpan& run : well_formed_runs(text)) {
        std::size_t begin = run.begin;
        while (tag != tags.end() && tag->end <= run.begin) {
            ++tag;
        }
        for (auto t = tag; t != tags.end() && t->begin < run.end; ++t) {
            if (t->begin > begin) {
                segments.push_back({begin, t->begin});
            }
            begin = std::max(begin, t->end);
        }
        if (begin < run.end) {
            segments.push_back({begin, run.end});
        }
    }
    return segments;
}

// Replaces the matches (in order, outside the tags) by replacement(i) and moves the tags
// with the text; the replacements become tags too.
template <typename Replacement>
void rewrite(std::string& text, std::vector<MatchSpan>& tags, const std::vector<MatchSpan>& matches,
             Replacement&& replacement) {
    // The matches must be in begin order, must not overlap and must lie outside the tags. Each tag
    // is shifted by out.size() - copied, the net change in length so far. For example, with "x@y
    // [A]", the match {0,3} replaced by a 9-byte tag moves {4,7} to {10,13}.
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::vector<MatchSpan> moved;
    moved.reserve(tags.size() + matches.size());
    std::size_t copied = 0;
    auto tag = tags.begin();
    const auto move_tags_before = [&](std::size_t position) {
        for (; tag != tags.end() && tag->begin < position; ++tag) {
            moved.push_back({out.size() + tag->begin - copied, out.size() + tag->end - copied});
        }
    };
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const MatchSpan& m = matches[i];
        move_tags_before(m.begin);
        out.append(text, copied, m.begin - copied);
        // The replacement is called while text still holds the old content, because text is
        // reassigned only at the end. A callback that reads the match from text therefore sees the
        // original bytes.
        const std::string r = replacement(i);
        // The replacement is recorded as a tag so that later passes skip it. Pushing tags that lie
        // before it first keeps moved in begin order.
        moved.push_back({out.size(), out.size() + r.size()});
        out += r;
        copied = m.end;
    }
    move_tags_before(text.size());
    out.append(text, copied, text.size() - copied);
    text = std::move(out);
    tags = std::move(moved);
}

}  // namespace

// The checks run in this order: empty, over kMaxOwnCategoryBytes bytes, bad characters or first
// character, then taken by a built-in detector. The first one that fails gives the reason; an
// empty string means the category is accepted.
std::string own_category_error(std::string_view category) {
    if (category.empty()) {
        return std::string(tr("the category is empty"));
    }
    if (category.size() > kMaxOwnCategoryBytes) {
        return fill(tr("the category is longer than {count} characters"),
                    {{"count", std::to_string(kMaxOwnCategoryBytes)}});
    }
    if (!std::all_of(category.begin(), category.end(), is_category_char) || category[0] < 'A' ||
        category[0] > 'Z') {
        return std::string(
            tr("the category must be capital letters, digits and underscores, "
               "beginning with a letter"));
    }
    for (const Detector& detector : detector_catalogue()) {
        if (detector.category == category) {
            return fill(tr("the category {category} is a built-in detector's"),
                        {{"category", category}});
        }
    }
    return {};
}

// Items are appended one by one, so when item 3 is refused, items 1 and 2 stay in terms. A bare
// string gets kDefaultTermCategory.
std::string read_own_terms(const nlohmann::json& value, std::vector<OwnTerm>& terms) {
    if (!value.is_array()) {
        return std::string(tr("must be a list of terms"));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const nlohmann::json& entry = value[i];
        if (entry.is_string()) {
            terms.push_back({entry.get<std::string>(), std::string(kDefaultTermCategory)});
            continue;
        }
        // Anything that is neither a string nor an object holding a string "term" is refused here.
        const auto term = entry.is_object() ? entry.find("term") : entry.end();
        if (!entry.is_object() || term == entry.end() || !term->is_string()) {
            return fill(tr("item {number} must be a string or an object with a string \"term\""),
                        {{"number", nth(i)}});
        }
        OwnTerm own{term->get<std::string>(), std::string(kDefaultTermCategory)};
        // Any member other than "term" and "category" refuses the item. Without "category" the
        // item keeps kDefaultTermCategory.
        for (const auto& [key, member] : entry.items()) {
            if (key == "category") {
                if (!member.is_string()) {
                    return fill(tr("item {number}: \"category\" must be a string"),
                                {{"number", nth(i)}});
                }
                own.category = member.get<std::string>();
            } else if (key != "term") {
                return fill(tr("item {number}: unknown member \"{member}\" (a term has \"term\" "
                               "and \"category\")"),
                            {{"number", nth(i)}, {"member", key}});
            }
        }
        terms.push_back(std::move(own));
    }
    return {};
}

std::string read_own_patterns(const nlohmann::json& value, std::vector<OwnPattern>& patterns) {
    if (!value.is_array()) {
        return std::string(tr("must be a list of {\"category\": …, \"pattern\": …} objects"));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const nlohmann::json& entry = value[i];
        if (!entry.is_object()) {
            return fill(tr("item {number} must be an object with \"category\" and \"pattern\""),
                        {{"number", nth(i)}});
        }
        OwnPattern own;
        bool has_category = false;
        bool has_pattern = false;
        // Every member must be named "category" or "pattern" and must be a string. The flags then
        // confirm that both were present.
        for (const auto& [key, member] : entry.items()) {
            if (key != "category" && key != "pattern") {
                return fill(tr("item {number}: unknown member \"{member}\" (a pattern has "
                               "\"category\" and \"pattern\")"),
                            {{"number", nth(i)}, {"member", key}});
            }
            if (!member.is_string()) {
                return fill(tr("item {number}: \"{member}\" must be a string"),
                            {{"number", nth(i)}, {"member", key}});
            }
            (key == "category" ? own.category : own.pattern) = member.get<std::string>();
            (key == "category" ? has_category : has_pattern) = true;
        }
        if (!has_category || !has_pattern) {
            return fill(tr("item {number} must have both \"category\" and \"pattern\""),
                        {{"number", nth(i)}});
        }
        patterns.push_back(std::move(own));
    }
    return {};
}

std::string read_own_term_lines(std::string_view text, std::vector<OwnTerm>& terms) {
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!is_valid_utf8(line)) {
            return fill(tr("line {number} is not valid UTF-8"),
                        {{"number", std::to_string(number)}});
        }
        if (!trim(line).empty()) {
            terms.push_back({std::string(line), std::string(kDefaultTermCategory)});
        }
    }
    return {};
}

// Checks the counts first, then each term, then each pattern. The first failure returns a null set
// with its reason, so a set is never half-built.
CompiledOwnRules compile_own_rules(const OwnRulesSource& source, const SteadyClock& clock) {
    const auto refuse = [](std::string why) { return CompiledOwnRules{nullptr, std::move(why)}; };
    if (source.terms.size() > kMaxOwnTerms) {
        return refuse(
            fill(tr("more than {count} terms"), {{"count", std::to_string(kMaxOwnTerms)}}));
    }
    if (source.patterns.size() > kMaxOwnPatterns) {
        return refuse(
            fill(tr("more than {count} patterns"), {{"count", std::to_string(kMaxOwnPatterns)}}));
    }
    std::vector<std::string> terms;
    std::vector<std::string> term_categories;
    terms.reserve(source.terms.size());
    term_categories.reserve(source.terms.size());
    for (std::size_t i = 0; i < source.terms.size(); ++i) {
        const OwnTerm& own = source.terms[i];
        // The messages are marked with tr_noop and translated by tr inside why. Every placeholder
        // is supplied so that any message can use it.
        const auto why = [number = nth(i)](std::string_view text, std::string_view reason = {}) {
            return fill(tr(text), {{"number", number},
                                   {"count", std::to_string(kMaxOwnTermBytes)},
                                   {"reason", reason}});
        };
        if (!is_valid_utf8(own.term)) {
            return refuse(why(tr_noop("term {number} is not valid UTF-8")));
        }
        // Terms are stored trimmed, and their length limit applies in bytes after trimming.
        const std::string_view term = trim(own.term);
        if (term.empty()) {
            return refuse(why(tr_noop("term {number} is empty")));
        }
        if (term.size() > kMaxOwnTermBytes) {
            return refuse(why(tr_noop("term {number} is longer than {count} bytes")));
        }
        if (!has_alphanumeric(term)) {
            return refuse(why(tr_noop("term {number} holds no letter or digit")));
        }
        if (std::string reason = own_category_error(own.category); !reason.empty()) {
            return refuse(why(tr_noop("term {number}: {reason}"), reason));
        }
        terms.emplace_back(term);
        term_categories.push_back(own.category);
    }
    std::vector<OwnRules::Pattern> patterns;
    patterns.reserve(source.patterns.size());
    for (std::size_t i = 0; i < source.patterns.size(); ++i) {
        const OwnPattern& own = source.patterns[i];
        const auto why = [number = nth(i), &own](std::string_view text,
                                                 std::string_view reason = {}) {
            return fill(tr(text), {{"number", number},
                                   {"category", own.category},
                                   {"count", std::to_string(kMaxOwnPatternBytes)},
                                   {"reason", reason}});
        };
        if (std::string reason = own_category_error(own.category); !reason.empty()) {
            return refuse(why(tr_noop("pattern {number}: {reason}"), reason));
        }
        if (own.pattern.empty()) {
            return refuse(why(tr_noop("pattern {number} ({category}) is empty")));
        }
        if (own.pattern.size() > kMaxOwnPatternBytes) {
            return refuse(
                why(tr_noop("pattern {number} ({category}) is longer than {count} bytes")));
        }
        if (!is_valid_utf8(own.pattern)) {
            return refuse(why(tr_noop("pattern {number} ({category}) is not valid UTF-8")));
        }
        // The measured time covers both translate_pattern and compiling the Regex. Only
        // std::invalid_argument is turned into a refusal.
        const auto started = clock();
        std::optional<Regex> regex;
        try {
            regex.emplace(translate_pattern(own.pattern));
        } catch (const std::invalid_argument& e) {
            return refuse(why(
                tr_noop(
                    "pattern {number} ({category}) is not a valid regular expression: {reason}"),
                e.what()));
        }
        const auto took = clock() - started;
        // For example, a compilation taking 150 ms is refused with "150" against the limit of 100.
        if (took > kMaxOwnPatternCompileTime) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
            return refuse(fill(tr("pattern {number} ({category}) takes {took} ms to compile, more "
                                  "than the {limit} ms allowed"),
                               {{"number", nth(i)},
                                {"category", own.category},
                                {"took", std::to_string(ms)},
                                {"limit", std::to_string(kMaxOwnPatternCompileTime.count())}}));
        }
        // A pattern that can match an empty text is refused, since its match would put a tag where
        // there is no text.
        if (regex->can_match_empty()) {
            return refuse(why(tr_noop("pattern {number} ({category}) can match an empty text")));
        }
        patterns.push_back({own.category, std::move(*regex)});
    }
    return {std::make_shared<const OwnRules>(std::move(patterns), std::move(terms),
                                             std::move(term_categories)),
            {}};
}

// The TermMatcher is built only when there are terms. empty() and term_count() use
// term_categories_, so they stay correct without a matcher.
OwnRules::OwnRules(std::vector<Pattern> patterns, std::vector<std::string> terms,
                   std::vector<std::string> term_categories)
    : patterns_(std::move(patterns)), term_categories_(std::move(term_categories)) {
    if (!terms.empty()) {
        terms_.emplace(terms);
    }
}

// Each pattern pass recomputes the stretches from the updated tags, so a later pattern never
// matches inside an earlier one's tag. All terms then share a single pass.
std::string OwnRules::apply(std::string text, const Tagger& tagger, const TagTest& is_tag) const {
    if (empty()) {
        return text;
    }
    std::vector<MatchSpan> tags = find_tags(text, is_tag);
    for (const Pattern& pattern : patterns_) {
        std::vector<MatchSpan> matches = pattern.regex.find_all(text, segments_between(text, tags));
        // Compilation refuses patterns that can match nothing; this keeps an empty match of
        // one it misjudged from becoming a tag.
        std::erase_if(matches, [](const MatchSpan& m) { return m.end == m.begin; });
        if (matches.empty()) {
            continue;
        }
        rewrite(text, tags, matches, [&](std::size_t i) {
            const MatchSpan& m = matches[i];
            return tagger(pattern.category,
                          std::string_view(text).substr(m.begin, m.end - m.begin));
        });
    }
    if (terms_) {
        const std::vector<TermMatcher::Match> found =
            terms_->find(text, segments_between(text, tags));
        if (!found.empty()) {
            std::vector<MatchSpan> matches;
            matches.reserve(found.size());
            for (const TermMatcher::Match& m : found) {
                matches.push_back({m.begin, m.end});
            }
            rewrite(text, tags, matches, [&](std::size_t i) {
                const TermMatcher::Match& m = found[i];
                // m.term indexes term_categories_, which is aligned with the order of the terms
                // given to the matcher.
                return tagger(term_categories_[m.term],
                              std::string_view(text).substr(m.begin, m.end - m.begin));
            });
        }
    }
    return text;
}

// Nothing is rewritten, so each pass's matches are merged into closed and work like tags for the
// later passes. Because the passes add matches in pass order, found is sorted by begin at the end.
std::vector<MatchSpan> OwnRules::find(std::string_view text) const {
    std::vector<MatchSpan> found;
    if (empty()) {
        return found;
    }
    // What a pass finds is closed to the later ones, as the tag that would stand there is.
    std::vector<MatchSpan> closed = find_tags(text, [](std::string_view) { return true; });
    const auto close = [&](std::vector<MatchSpan> matches) {
        std::erase_if(matches, [](const MatchSpan& m) { return m.end == m.begin; });
        std::vector<MatchSpan> merged;
        merged.reserve(closed.size() + matches.size());
        const auto by_begin = [](const MatchSpan& a, const MatchSpan& b) {
            return a.begin < b.begin;
        };
        // std::merge needs both lists sorted by begin. The result stays sorted, which
        // segments_between relies on.
        std::merge(closed.begin(), closed.end(), matches.begin(), matches.end(),
                   std::back_inserter(merged), by_begin);
        closed = std::move(merged);
        found.insert(found.end(), matches.begin(), matches.end());
    };
    for (const Pattern& pattern : patterns_) {
        close(pattern.regex.find_all(text, segments_between(text, closed)));
    }
    if (terms_) {
        std::vector<MatchSpan> matches;
        for (const TermMatcher::Match& m : terms_->find(text, segments_between(text, closed))) {
            matches.push_back({m.begin, m.end});
        }
        close(std::move(matches));
    }
    std::sort(found.begin(), found.end(),
              [](const MatchSpan& a, const MatchSpan& b) { return a.begin < b.begin; });
    return found;
}

// A null or empty set returns the text unchanged. Since the tagger ignores the match, every match
// of a category such as CLIENT becomes the same "[CLIENT]".
std::string apply_own_rules_unnumbered(const OwnRules* rules, std::string text) {
    if (rules == nullptr || rules->empty()) {
        return text;
    }
    return rules->apply(
        std::move(text),
        [](std::string_view category, std::string_view) {
            return "[" + std::string(category) + "]";
        },
        [](std::string_view) { return true; });
}

// The holder starts with an empty shared_ptr until replace is called. The function-local static is
// initialised once even when several threads call it first.
OwnRulesHolder& own_rules() {
    // Never destroyed: a thread may anonymise up to the end of the process.
    static OwnRulesHolder& holder = *new OwnRulesHolder();
    return holder;
}

}  // namespace vl::privacy
