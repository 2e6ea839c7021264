#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vl::privacy {

// Hash and equality that let string-keyed maps be searched with a string_view.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};
using StringMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// The placeholder tags of one session: tag -> value, and the reverse index value -> tag.
struct SessionMap {
    StringMap placeholders;
    StringMap tag_by_value;
    std::uint64_t tag_count = 0;
};

// Session identifier -> session map.
using SessionTable = std::unordered_map<std::string, SessionMap, StringHash, std::equal_to<>>;

// How deep restoration follows tags inside stored values.
inline constexpr int kMaxRestoreDepth = 32;

// The tag of a value in this session: the existing one, else a new "[CATEGORY_N]".
std::string placeholder_for(SessionMap& map, std::string_view category, std::string_view value);

// Runs the detectors and replaces every match by its session tag. On a ScanError the map
// is left as it was before the call.
std::string anonymize_with_session(SessionMap& map, std::string_view text);

// The same, for a text the caller gives up (see apply_detectors_to_owned).
std::string anonymize_owned_with_session(SessionMap& map, std::string&& text);

// Replaces every tag of the map found in the text by its value, in one pass. A stored value
// that holds tags issued before its own (a password that swallowed a key's tag) has them
// expanded too, so restoring an anonymised text gives back the original.
std::string restore_with_session(const SessionMap& map, std::string_view text);

// Pairs un-numbered or numbered tags of an anonymised text with the words of the original
// at the same word positions.
std::map<std::string, std::string> build_tag_map(std::string_view original,
                                                 std::string_view anonymized);

}  // namespace vl::privacy
