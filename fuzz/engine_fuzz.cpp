// The privacy engine's round trip on one session map, on the raw bytes and on the same
// bytes made valid UTF-8: the values stored are whole valid UTF-8 and never take an invalid
// byte, the invalid bytes of the text stay in the anonymised text in order, restoring gives
// the text back (unless the text itself held one of the tags), a scan that fails leaves the
// map as it was, and build_tag_map pairs only tags with words.
//
// Input: the first byte's lowest bit chooses raw (0) or repaired (1), its next bit whether
// a set of the user's own terms and patterns runs after the detectors; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "privacy/detectors.h"
#include "privacy/own_rules.h"
#include "privacy/session.h"
#include "privacy/unicode.h"

namespace {

using vl::fuzz::require;
namespace unicode = vl::privacy::unicode;

bool is_invalid_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const unicode::Char c = unicode::decode(text, pos);
    length = c.length;
    return c.code_point == U'\uFFFD' && c.length == 1;
}

// The text with every invalid byte replaced by U+FFFD.
std::string repaired(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        if (is_invalid_at(text, pos, length)) {
            out += "\xEF\xBF\xBD";
        } else {
            out += text.substr(pos, length);
        }
    }
    return out;
}

// The invalid bytes of the text, in order.
std::string invalid_bytes(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        if (is_invalid_at(text, pos, length)) {
            out += text[pos];
        }
    }
    return out;
}

// "[" upper-case letters and underscores "_" number "]", the number at most `count`.
bool is_session_tag(std::string_view tag, std::uint64_t count) {
    if (tag.size() < 4 || tag.front() != '[' || tag.back() != ']') {
        return false;
    }
    const std::size_t underscore = tag.rfind('_');
    if (underscore == std::string_view::npos || underscore < 2) {
        return false;
    }
    for (const char c : tag.substr(1, underscore - 1)) {
        if (!((c >= 'A' && c <= 'Z') || c == '_')) {
            return false;
        }
    }
    const std::string_view digits = tag.substr(underscore + 1, tag.size() - underscore - 2);
    std::uint64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return !digits.empty() && digits[0] != '0' && number >= 1 && number <= count;
}

// Own terms that fold in every way (ß, İ, Kelvin sign, Cyrillic), share prefixes and
// overlap, and patterns that would match inside tags if let.
const std::shared_ptr<const vl::privacy::OwnRules>& own_rules_set() {
    static const std::shared_ptr<const vl::privacy::OwnRules> rules = [] {
        vl::privacy::OwnRulesSource source;
        for (const char* term : {"ab", "a b", "ab c", "b c d", "Straße", "ss", "İi", "\u212A", "жж",
                                 "Acme Corp", "x_y", "C++", "email"}) {
            source.terms.push_back({term, "CLIENT"});
        }
        source.patterns = {{"NUMBER", R"(\d{2,})"}, {"CODE", R"((?i)[a-z]_\d)"}};
        vl::privacy::CompiledOwnRules compiled = vl::privacy::compile_own_rules(source);
        require(compiled.error.empty(), "the fuzz target's own rules are refused");
        return compiled.rules;
    }();
    return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = (data[0] & 1) != 0 ? repaired(raw) : std::string(raw);
    vl::privacy::own_rules().replace((data[0] & 2) != 0 ? own_rules_set() : nullptr);

    // The first half, then the whole text, on one map: the second call meets tags already
    // made, and when its scan fails it must leave the map as the first call left it.
    vl::privacy::SessionMap map;
    try {
        vl::privacy::anonymize_with_session(map, std::string_view(text).substr(0, text.size() / 2));
    } catch (const vl::privacy::ScanError&) {
        return 0;
    }
    const auto placeholders = map.placeholders;
    const std::uint64_t count = map.tag_count;
    std::string anonymized;
    try {
        anonymized = vl::privacy::anonymize_with_session(map, text);
    } catch (const vl::privacy::ScanError&) {
        require(map.placeholders == placeholders && map.tag_count == count,
                "a failed scan changed the session map");
        return 0;
    }

    require(map.placeholders.size() == map.tag_count, "tags and their count disagree");
    bool text_holds_a_tag = false;
    for (const auto& [tag, value] : map.placeholders) {
        require(is_session_tag(tag, map.tag_count), "a malformed tag");
        require(!value.empty(), "an empty value");
        require(invalid_bytes(value).empty(), "an invalid byte inside a stored value");
        text_holds_a_tag = text_holds_a_tag || text.find(tag) != std::string::npos;
    }
    require(invalid_bytes(anonymized) == invalid_bytes(text),
            "the invalid bytes of the text did not stay as they were");
    if (!text_holds_a_tag) {
        require(vl::privacy::restore_with_session(map, anonymized) == text,
                "restoring did not give the text back");
    }

    for (const auto& [tag, word] : vl::privacy::build_tag_map(text, anonymized)) {
        require(tag.find('[') != std::string::npos && tag.find(']') != std::string::npos,
                "a tag-map key without a tag");
        require(!word.empty(), "a tag-map entry without a word");
    }
    const std::size_t half = raw.size() / 2;
    vl::privacy::build_tag_map(raw.substr(0, half), raw.substr(half));
    return 0;
}
