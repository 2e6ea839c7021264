#include "privacy/session.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#include "privacy/detectors.h"
#include "privacy/own_rules.h"
#include "privacy/unicode.h"

namespace vl::privacy {
namespace {

constexpr bool is_tag_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The number of a "[CATEGORY_N]" tag; 0 when the text has no number.
std::uint64_t tag_number(std::string_view tag) {
    const std::size_t underscore = tag.rfind('_');
    std::uint64_t n = 0;
    if (underscore == std::string_view::npos) {
        return 0;
    }
    const char* first = tag.data() + underscore + 1;
    const char* last = tag.data() + tag.size() - 1;  // before ']'
    const auto [end, ec] = std::from_chars(first, last, n);
    return (ec == std::errc{} && end == last) ? n : 0;
}

// How far from a "[" restoration looks for the "]" of a tag at once; longer tags are found by
// a scan over their characters.
constexpr std::size_t kNearby = 32;

// How many candidate tags restoration looks up together in a map of more than
// kBatchedRestoreTags tags.
constexpr std::size_t kRestoreBatch = 32;
constexpr std::size_t kBatchedRestoreTags = 4096;

// Whether c may stand between the brackets of a tag.
constexpr std::array<bool, 256> kTagChar = [] {
    std::array<bool, 256> table{};
    for (unsigned char c = 0; c < 128; ++c) {
        table[c] = is_tag_char(static_cast<char>(c));
    }
    return table;
}();

// The first "]" of the 16 bytes from p on, or nullptr; read eight bytes at a time.
[[gnu::always_inline]] inline const char* close_within_16(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    for (int half = 0; half < 2; ++half) {
        std::uint64_t word;
        std::memcpy(&word, p + 8 * half, 8);
        const std::uint64_t x = word ^ (kOnes * ']');
        // The lowest byte flagged is the first "]" (flags above it may be false).
        const std::uint64_t zero = (x - kOnes) & ~x & kHighs;
        if (zero != 0) {
            return p + 8 * half + (std::countr_zero(zero) >> 3);
        }
    }
    return nullptr;
}

// Where a tag starting at the "[" at open would end: the first "]" after it (tags hold none),
// looked for near the "[" at once, or else the end of the run of tag characters after it;
// nullptr when that run reaches the end of the text. The comparison with the map's tag
// checks the characters between.
[[gnu::always_inline]] inline const char* tag_end(const char* open, const char* end) {
    const char* p = open + 1;
    if constexpr (std::endian::native == std::endian::little) {
        if (end - p >= 16) {
            if (const char* close = close_within_16(p)) {
                return close;
            }
        }
    }
    const auto nearby = std::min<std::size_t>(static_cast<std::size_t>(end - p), kNearby);
    if (const void* close = std::memchr(p, ']', nearby)) {
        return static_cast<const char*>(close);
    }
    while (p < end && kTagChar[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return p == end ? nullptr : p;
}

// memcmp(a, b, n) == 0, without a call for the lengths that tags have.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n < 8 || n > 16) {
        return std::memcmp(a, b, n) == 0;
    }
    std::uint64_t a1, a2, b1, b2;
    std::memcpy(&a1, a, 8);
    std::memcpy(&b1, b, 8);
    std::memcpy(&a2, a + n - 8, 8);
    std::memcpy(&b2, b + n - 8, 8);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

// The number of a tag text that ends at close ("]") and begins with "[": the digits between
// its last "_" and "]", or 0 when there are none or too many to be a number of the map.
[[gnu::always_inline]] inline std::uint64_t trailing_number(const char* close) {
    const char* digits = close;
    // Stops at the "[" at open at the latest.
    while (static_cast<unsigned char>(digits[-1] - '0') <= 9) {
        --digits;
    }
    if (digits == close || close - digits > 19 || digits[-1] != '_') {
        return 0;
    }
    std::uint64_t number = 0;
    for (const char* d = digits; d < close; ++d) {
        number = number * 10 + static_cast<std::uint64_t>(*d - '0');
    }
    return number;
}

// Copies text to out, replacing the map's tags by their values. Inside a value, only tags
// issued before it (smaller numbers) are expanded: those are the ones the value swallowed
// when it was tagged, and the rule rules out cycles.
//
// A tag is "[", a run of A-Z, 0-9 and "_", and "]"; its number is the run's digits after the
// last "_". Every tag of the map is indexed by its number, so a candidate costs one look-up
// in that index and one comparison, and text in brackets that is no tag of the map costs no
// more than the scan over it. For a large map, candidates are taken in batches of Batch, and
// each step (index, tag, value) is done for the whole batch before the next: the memory
// reads of one step are independent of each other, so the cache misses overlap instead of
// queueing. A small map stays in the cache, and there one candidate at a time is quicker.
template <std::size_t Batch>
void restore_into(const SessionMap& map, std::string_view text, std::uint64_t below, int depth,
                  std::string& out) {
    if (text.empty()) {
        return;
    }
    struct Candidate {
        const char* open;
        const char* close;
        std::uint64_t number;
        SessionMap::Numbered numbered;
    };
    // Zeroed, though only filled slots are read: mingw-w64's GCC 12 cannot tell at -O2.
    std::array<Candidate, Batch> batch{};
    const char* const end = text.data() + text.size();
    const std::uint64_t known = std::min<std::uint64_t>(map.by_number.size(), below - 1);
    const char* copied = text.data();
    const char* open = text.data();
    bool more = true;
    while (more) {
        std::size_t count = 0;
        while (count < batch.size()) {
            open = static_cast<const char*>(std::memchr(open, '[', end - open));
            const char* close = open != nullptr ? tag_end(open, end) : nullptr;
            if (close == nullptr) {
                more = false;
                break;
            }
            if (*close != ']') {
                open = close;  // "[" or another character; a tag can only start at the former
                continue;
            }
            const std::uint64_t number = trailing_number(close);
            if (number >= 1 && number <= known) {
                batch[count++] = {open, close, number, {}};
            }
            // Another "[" may stand before close. Of two candidates that overlap, the first
            // holds the second's "[", so only the second can be a tag.
            ++open;
        }
        for (std::size_t i = 0; i < count; ++i) {
            batch[i].numbered = map.by_number[batch[i].number - 1];
        }
        for (std::size_t i = 0; i < count; ++i) {
            Candidate& c = batch[i];
            const auto length = static_cast<std::size_t>(c.close + 1 - c.open);
            if (c.numbered.entry != nullptr &&
                (c.numbered.entry->first.size() != length ||
                 !same_bytes(c.numbered.entry->first.data(), c.open, length))) {
                c.numbered.entry = nullptr;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Candidate& c = batch[i];
            if (c.numbered.entry == nullptr) {
                continue;
            }
            out.append(copied, static_cast<std::size_t>(c.open - copied));
            const std::string& value = c.numbered.entry->second;
            if (depth < kMaxRestoreDepth && c.numbered.value_has_bracket) {
                restore_into<Batch>(map, value, c.number, depth + 1, out);
            } else {
                out.append(value);
            }
            copied = c.close + 1;
        }
    }
    out.append(copied, static_cast<std::size_t>(end - copied));
}

// Splits at runs of Unicode white space, except inside the whole words; no empty words.
std::vector<std::string_view> split_words(std::string_view text,
                                          std::span<const MatchSpan> whole_words) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    auto whole = whole_words.begin();
    for (std::size_t pos = 0; pos < text.size();) {
        const unicode::Char ch = unicode::decode(text, pos);
        while (whole != whole_words.end() && whole->end <= pos) {
            ++whole;
        }
        const bool inside = whole != whole_words.end() && whole->begin < pos;
        if (!inside && unicode::is_white_space(ch.code_point)) {
            if (start != std::string_view::npos) {
                words.push_back(text.substr(start, pos - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += ch.length;
    }
    if (start != std::string_view::npos) {
        words.push_back(text.substr(start));
    }
    return words;
}

// Removes from the end of a word every character for which keep() is false.
template <typename Keep>
std::string_view trim_end(std::string_view word, Keep keep) {
    std::size_t end = word.size();
    while (end > 0) {
        const std::size_t start = unicode::previous_start(word, end);
        if (keep(unicode::decode(word, start).code_point)) {
            break;
        }
        end = start;
    }
    return word.substr(0, end);
}

// Whether the word holds a tag anywhere: "[", one or more of A-Z and "_", optionally "_"
// and decimal digits, then "]".
bool contains_tag(std::string_view word) {
    for (std::size_t open = word.find('['); open != std::string_view::npos;
         open = word.find('[', open + 1)) {
        std::size_t pos = open + 1;
        while (pos < word.size() && ((word[pos] >= 'A' && word[pos] <= 'Z') || word[pos] == '_')) {
            ++pos;
        }
        const std::size_t run = pos - open - 1;
        if (run == 0 || pos >= word.size()) {
            continue;
        }
        if (word[pos] == ']') {
            return true;
        }
        // "[NAME_" followed by digits and "]": the run's last "_" starts the number.
        if (run >= 2 && word[pos - 1] == '_') {
            std::size_t digits_end = pos;
            while (digits_end < word.size()) {
                const unicode::Char ch = unicode::decode(word, digits_end);
                if (!unicode::is_decimal_digit(ch.code_point)) {
                    break;
                }
                digits_end += ch.length;
            }
            if (digits_end > pos && digits_end < word.size() && word[digits_end] == ']') {
                return true;
            }
        }
    }
    return false;
}

SessionMap::Numbered numbered(const ValueIndex::Entry& entry) {
    return {&entry, entry.second.find('[') != std::string::npos};
}

}  // namespace

const ValueIndex::Entry* ValueIndex::find(std::string_view value) const {
    return find(value, StringHash{}(value));
}

const ValueIndex::Entry* ValueIndex::find(std::string_view value, std::size_t hash) const {
    if (slots_.empty()) {
        return nullptr;
    }
    for (std::size_t i = home(hash);; i = (i + 1) & (slots_.size() - 1)) {
        const Slot& slot = slots_[i];
        if (slot.entry == nullptr) {
            return nullptr;
        }
        if (slot.hash == hash && slot.entry->second == value) {
            return slot.entry;
        }
    }
}

void ValueIndex::insert(const Entry& entry) {
    insert(entry, StringHash{}(entry.second));
}

void ValueIndex::insert(const Entry& entry, std::size_t hash) {
    if ((size_ + 1) * 4 > slots_.size() * 3) {
        grow();
    }
    std::size_t i = home(hash);
    while (slots_[i].entry != nullptr) {
        i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = {hash, &entry};
    ++size_;
}

void ValueIndex::erase(std::string_view value) {
    if (slots_.empty()) {
        return;
    }
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = StringHash{}(value);
    std::size_t i = home(hash);
    while (slots_[i].entry != nullptr &&
           !(slots_[i].hash == hash && slots_[i].entry->second == value)) {
        i = (i + 1) & mask;
    }
    if (slots_[i].entry == nullptr) {
        return;
    }
    // Close the gap: move back each later slot of the cluster that may live here.
    for (std::size_t j = (i + 1) & mask; slots_[j].entry != nullptr; j = (j + 1) & mask) {
        const std::size_t want = home(slots_[j].hash);
        const bool movable = i <= j ? (want <= i || want > j) : (want <= i && want > j);
        if (movable) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = Slot{};
    --size_;
}

void ValueIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
        if (slot.entry != nullptr) {
            std::size_t i = home(slot.hash);
            while (slots_[i].entry != nullptr) {
                i = (i + 1) & (slots_.size() - 1);
            }
            slots_[i] = slot;
        }
    }
}

SessionMap::SessionMap(const SessionMap& other)
    : placeholders(other.placeholders), tag_count(other.tag_count) {
    by_number.resize(other.by_number.size());
    for (const ValueIndex::Entry& entry : placeholders) {
        tag_by_value.insert(entry);
        const std::uint64_t n = tag_number(entry.first);
        if (n >= 1 && n <= by_number.size()) {
            by_number[n - 1] = numbered(entry);
        }
    }
}

SessionMap& SessionMap::operator=(const SessionMap& other) {
    if (this != &other) {
        *this = SessionMap(other);
    }
    return *this;
}

std::string placeholder_for(SessionMap& map, std::string_view category, std::string_view value) {
    const std::size_t hash = StringHash{}(value);
    if (const ValueIndex::Entry* entry = map.tag_by_value.find(value, hash)) {
        return entry->first;
    }
    ++map.tag_count;
    std::string tag;
    tag.reserve(category.size() + 24);
    tag += '[';
    tag += category;
    tag += '_';
    tag += std::to_string(map.tag_count);
    tag += ']';
    const auto [it, inserted] = map.placeholders.try_emplace(tag, value);
    if (!inserted) {
        // Not reached while the map changes only through this function.
        map.tag_by_value.erase(it->second);
        it->second = value;
    }
    map.tag_by_value.insert(*it, hash);
    if (map.by_number.size() < map.tag_count) {
        map.by_number.resize(map.tag_count);
    }
    map.by_number[map.tag_count - 1] = numbered(*it);
    return tag;
}

namespace {

// Runs the detectors through run(tagger) with the session's tags; on a ScanError the tags
// this call created are taken back, so the next value gets the first of their numbers.
template <typename Run>
std::string anonymize_rolling_back(SessionMap& map, Run run) {
    const std::uint64_t count_before = map.tag_count;
    try {
        return run([&](std::string_view category, std::string_view value) {
            return placeholder_for(map, category, value);
        });
    } catch (...) {
        // The tags this call created are the numbers after count_before.
        for (std::uint64_t n = count_before + 1; n <= map.tag_count; ++n) {
            const std::string tag = map.by_number[n - 1].entry->first;
            map.tag_by_value.erase(map.by_number[n - 1].entry->second);
            map.placeholders.erase(tag);
        }
        map.tag_count = count_before;
        if (map.by_number.size() > count_before) {
            map.by_number.resize(count_before);
        }
        throw;
    }
}

}  // namespace

std::string anonymize_with_session(SessionMap& map, std::string_view text) {
    const std::shared_ptr<const OwnRules> rules = own_rules().current();
    if (rules == nullptr || rules->empty()) {
        return anonymize_rolling_back(
            map, [text](const Tagger& tagger) { return apply_detectors(text, tagger); });
    }
    return anonymize_owned_with_session(map, std::string(text), rules.get());
}

std::string anonymize_owned_with_session(SessionMap& map, std::string&& text) {
    const std::shared_ptr<const OwnRules> rules = own_rules().current();
    return anonymize_owned_with_session(map, std::move(text), rules.get());
}

std::string anonymize_owned_with_session(SessionMap& map, std::string&& text,
                                         const OwnRules* rules) {
    return anonymize_rolling_back(map, [&](const Tagger& tagger) {
        std::string out = apply_detectors_to_owned(std::move(text), tagger);
        if (rules == nullptr || rules->empty()) {
            return out;
        }
        // Only the session's own tags are closed to the rules: a bracketed word that the
        // user wrote is looked into like any other text.
        return rules->apply(std::move(out), tagger, [&map](std::string_view bracketed) {
            const std::uint64_t n = tag_number(bracketed);
            return n >= 1 && n <= map.by_number.size() && map.by_number[n - 1].entry != nullptr &&
                   map.by_number[n - 1].entry->first == bracketed;
        });
    });
}

void add_saved_tag(SessionMap& map, std::string tag, std::uint64_t number, std::string value) {
    const auto [it, inserted] = map.placeholders.try_emplace(std::move(tag), std::move(value));
    if (!inserted) {
        return;  // the caller checks that tags are new
    }
    map.tag_by_value.insert(*it);
    if (map.by_number.size() < number) {
        map.by_number.resize(number);
    }
    map.by_number[number - 1] = numbered(*it);
    map.tag_count = std::max(map.tag_count, number);
}

std::string restore_with_session(const SessionMap& map, std::string_view text) {
    std::string out;
    if (map.placeholders.empty()) {
        out.assign(text);
        return out;
    }
    out.reserve(text.size() + text.size() / 4);
    if (map.by_number.size() > kBatchedRestoreTags) {
        restore_into<kRestoreBatch>(map, text, UINT64_MAX, 0, out);
    } else {
        restore_into<1>(map, text, UINT64_MAX, 0, out);
    }
    return out;
}

void forget_values(SessionMap& map) {
    const std::uint64_t count = map.tag_count;
    map = SessionMap();
    map.tag_count = count;
}

std::map<std::string, std::string> build_tag_map(std::string_view original,
                                                 std::string_view anonymized) {
    return build_tag_map(original, anonymized, {});
}

std::map<std::string, std::string> build_tag_map(std::string_view original,
                                                 std::string_view anonymized,
                                                 std::span<const MatchSpan> whole_words) {
    std::map<std::string, std::string> tags;
    const std::vector<std::string_view> original_words = split_words(original, whole_words);
    const std::vector<std::string_view> anonymized_words = split_words(anonymized, {});
    const std::size_t n = std::min(original_words.size(), anonymized_words.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view key = trim_end(anonymized_words[i], [](char32_t c) {
            return c == U']' || unicode::is_alphanumeric(c);
        });
        if (!contains_tag(key)) {
            continue;
        }
        const std::string_view value = trim_end(original_words[i], unicode::is_alphanumeric);
        if (value.empty()) {
            continue;
        }
        tags.insert_or_assign(std::string(key), std::string(value));
    }
    return tags;
}

}  // namespace vl::privacy
