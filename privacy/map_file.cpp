/*
 * Writes a session map as compact JSON and reads one back with strict checks. session_map_json
 * copies each tag and value into a "placeholders" object next to their count.
 * read_session_map_json parses without exceptions and checks the overall shape first. It then
 * checks each entry's tag form, number range and value, and that no number or value repeats. Every
 * accepted entry is passed to add_saved_tag. Any refusal discards the partly built map and returns
 * an empty one with a message that names tags but not values.
 */
#include "privacy/map_file.h"

#include <charconv>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace vl::privacy {
namespace {

// The number of a tag, or 0 when the text is not a tag.
std::uint64_t number_of_tag(std::string_view tag) {
    // The shortest tag is "[", a capital letter, "_", one digit and "]", hence 5 bytes. For
    // example, "[A_1]" gives 1.
    if (tag.size() < 5 || tag.front() != '[' || tag.back() != ']' || tag[1] < 'A' || tag[1] > 'Z') {
        return 0;
    }
    const std::string_view inside = tag.substr(1, tag.size() - 2);
    // rfind takes the last underscore, so the prefix may hold underscores of its own:
    // "[API_KEY_3]" gives prefix "API_KEY" and number 3.
    const std::size_t underscore = inside.rfind('_');
    if (underscore == std::string_view::npos || underscore == 0) {
        return 0;
    }
    for (const char c : inside.substr(0, underscore)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
            return 0;
        }
    }
    const std::string_view digits = inside.substr(underscore + 1);
    std::uint64_t number = 0;
    // Leading zeros are refused so that each number has one spelling. from_chars reports overflow
    // past 64 bits as an error, which also yields 0.
    if (digits.empty() || digits[0] == '0') {
        return 0;
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return 0;
    }
    return number;
}

}  // namespace

std::string session_map_json(const SessionMap& map) {
    nlohmann::json placeholders = nlohmann::json::object();
    for (const auto& [tag, value] : map.placeholders) {
        placeholders[tag] = value;
    }
    const nlohmann::json json = {{"count", map.placeholders.size()},
                                 {"placeholders", std::move(placeholders)}};
    // error_handler_t::replace writes invalid UTF-8 in a value as U+FFFD instead of throwing.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

ReadSessionMap read_session_map_json(std::string_view text) {
    ReadSessionMap read;
    // Resets the map so that a refused text returns no partly read entries.
    const auto refuse = [&read](std::string why) {
        read.map = SessionMap();
        read.error = std::move(why);
        return std::move(read);
    };
    // With exceptions turned off, bad JSON yields a discarded value instead of a throw.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        return refuse("not JSON");
    }
    if (!json.is_object()) {
        return refuse("not a JSON object");
    }
    const auto count = json.find("count");
    // "count" is only type-checked: negative and fractional numbers are refused, and its value is
    // never compared with the number of placeholders.
    if (count != json.end() && !count->is_number_unsigned()) {
        return refuse("\"count\" must be a number");
    }
    const auto placeholders = json.find("placeholders");
    if (placeholders == json.end() || !placeholders->is_object()) {
        return refuse("it has no \"placeholders\" object of tags and values");
    }
    std::unordered_set<std::uint64_t> numbers;
    for (const auto& [tag, value] : placeholders->items()) {
        const std::uint64_t number = number_of_tag(tag);
        if (number == 0) {
            return refuse("\"" + tag + "\" is not a tag such as [EMAIL_1]");
        }
        if (number > kMaxMapTagNumber) {
            return refuse("the number of \"" + tag + "\" is above " +
                          std::to_string(kMaxMapTagNumber));
        }
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
            return refuse("the value of \"" + tag + "\" must be a non-empty string");
        }
        // Numbers must be unique across categories, so [EMAIL_1] and [PHONE_1] clash.
        if (!numbers.insert(number).second) {
            return refuse("two tags have the number " + std::to_string(number));
        }
        // The value is compared only with the entries accepted so far in this read.
        if (read.map.tag_by_value.find(value.get_ref<const std::string&>()) != nullptr) {
            return refuse("\"" + tag + "\" has the same value as another tag");
        }
        add_saved_tag(read.map, tag, number, value.get<std::string>());
    }
    return read;
}

}  // namespace vl::privacy
