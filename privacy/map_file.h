#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "privacy/session.h"

// A session map as a file keeps it, so that a later run can go on with the session or put
// its values back: {"count":N,"placeholders":{"[EMAIL_1]":"ann@example.org",…}}, the members
// of the anonymise command's answer less the text.
namespace vl::privacy {

// The highest tag number a map file may hold (the session indexes tags by number).
inline constexpr std::uint64_t kMaxMapTagNumber = 10'000'000;

// The map as compact JSON with a final line feed.
std::string session_map_json(const SessionMap& map);

struct ReadSessionMap {
    SessionMap map;
    std::string error;  // why the text is refused (empty when it is not)
};

// Reads a map: a JSON object whose "placeholders" is an object from tags ("[", a capital
// letter, capital letters, digits and underscores, "_", a number from 1 to kMaxMapTagNumber
// without leading zeros, "]") to non-empty strings, no two tags with the same number or the
// same value; "count", when present, a number; other members are ignored. The messages
// name tags but never values.
ReadSessionMap read_session_map_json(std::string_view json);

}  // namespace vl::privacy
