#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vl::privacy {

// The placeholder tags of one session: tag -> value, and the reverse index value -> tag.
struct SessionMap {
    std::unordered_map<std::string, std::string> placeholders;
    std::unordered_map<std::string, std::string> tag_by_value;
    std::uint64_t tag_count = 0;
};

// Session identifier -> session map.
using SessionTable = std::unordered_map<std::string, SessionMap>;

// The tag of a value in this session: the existing one, else a new "[CATEGORY_N]".
std::string placeholder_for(SessionMap& map, std::string_view category, std::string_view value);

// Runs the detectors and replaces every match by its session tag. On a ScanError the map
// is left as it was before the call.
std::string anonymize_with_session(SessionMap& map, std::string_view text);

// Replaces every tag of the map found in the text by its value, in one pass; values that
// contain tags of the same map are expanded as well.
std::string restore_with_session(const SessionMap& map, std::string_view text);

// Pairs un-numbered or numbered tags of an anonymised text with the words of the original
// at the same word positions.
std::map<std::string, std::string> build_tag_map(std::string_view original,
                                                 std::string_view anonymized);

}  // namespace vl::privacy
