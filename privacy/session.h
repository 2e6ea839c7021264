#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "privacy/regex.h"

namespace vl::privacy {

// Hash and equality that let string-keyed maps be searched with a string_view. The call is
// not declared noexcept so that the standard library's hash tables keep each key's hash
// beside it, as they do for std::hash<std::string>: growing a table then needs no key hashed
// again, and a look-up compares keys only where the hashes agree.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using StringMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// The reverse index of a session map: from a value to its entry (tag, value) in the map's
// `placeholders`. Open addressing over the entries' addresses, which stay put as long as the
// map holds the entries; it keeps one hash and one pointer per entry.
class ValueIndex {
  public:
    using Entry = StringMap::value_type;

    // The entry whose value this is, or nullptr.
    const Entry* find(std::string_view value) const;
    void insert(const Entry& entry);
    // The same, with the value's hash (StringHash) known to the caller.
    const Entry* find(std::string_view value, std::size_t hash) const;
    void insert(const Entry& entry, std::size_t hash);
    void erase(std::string_view value);
    std::size_t size() const { return size_; }

  private:
    struct Slot {
        std::size_t hash = 0;
        const Entry* entry = nullptr;
    };
    std::size_t home(std::size_t hash) const { return hash & (slots_.size() - 1); }
    void grow();

    std::vector<Slot> slots_;  // a power of two in size, at most three quarters full
    std::size_t size_ = 0;
};

// The placeholder tags of one session: tag -> value, with indexes by value and by number.
// Change it only through placeholder_for and the anonymise functions, which keep the
// indexes in step with `placeholders`.
struct SessionMap {
    StringMap placeholders;
    ValueIndex tag_by_value;
    // Tag number n at n - 1: its entry (null where a number was never issued or taken back),
    // and whether its value holds a "[", so could hold tags.
    struct Numbered {
        const ValueIndex::Entry* entry = nullptr;
        bool value_has_bracket = false;
    };
    std::vector<Numbered> by_number;
    std::uint64_t tag_count = 0;

    SessionMap() = default;
    SessionMap(SessionMap&&) = default;
    SessionMap& operator=(SessionMap&&) = default;
    // A copy indexes its own entries.
    SessionMap(const SessionMap& other);
    SessionMap& operator=(const SessionMap& other);
};

// Session identifier -> session map.
using SessionTable = std::unordered_map<std::string, SessionMap, StringHash, std::equal_to<>>;

// How deep restoration follows tags inside stored values.
inline constexpr int kMaxRestoreDepth = 32;

// The tag of a value in this session: the existing one, else a new "[CATEGORY_N]".
std::string placeholder_for(SessionMap& map, std::string_view category, std::string_view value);

class OwnRules;

// Runs the detectors, then the user's own rules (own_rules() in privacy/own_rules.h), and
// replaces every match by its session tag. On a ScanError the map is left as it was before
// the call.
std::string anonymize_with_session(SessionMap& map, std::string_view text);

// The same, for a text the caller gives up (see apply_detectors_to_owned).
std::string anonymize_owned_with_session(SessionMap& map, std::string&& text);

// The same with the given own rules (none: the detectors alone).
std::string anonymize_owned_with_session(SessionMap& map, std::string&& text,
                                         const OwnRules* rules);

// Adds a tag with its number and value, as a saved map holds them, for a session to go on
// with: later values get numbers above every number the map holds. The caller has checked
// that the tag ("[CATEGORY_N]"), its number and the value are new to the map.
void add_saved_tag(SessionMap& map, std::string tag, std::uint64_t number, std::string value);

// Replaces every tag of the map found in the text by its value, in one pass. A stored value
// that holds tags issued before its own (a password that swallowed a key's tag) has them
// expanded too, so restoring an anonymised text gives back the original.
std::string restore_with_session(const SessionMap& map, std::string_view text);

// Forgets every value of the map but keeps counting: the tags issued before stay unknown
// (restoring leaves them as they are) and are never issued again for other values.
void forget_values(SessionMap& map);

// Pairs un-numbered or numbered tags of an anonymised text with the words of the original
// at the same word positions.
std::map<std::string, std::string> build_tag_map(std::string_view original,
                                                 std::string_view anonymized);

// The same, with stretches of the original (sorted, disjoint) that count as one word
// whatever white space they hold: the values of the user's own phrases, each of which one
// tag replaced.
std::map<std::string, std::string> build_tag_map(std::string_view original,
                                                 std::string_view anonymized,
                                                 std::span<const MatchSpan> whole_words);

}  // namespace vl::privacy
