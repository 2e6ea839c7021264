#include "app/offline.h"

namespace vl::app {
namespace {

constexpr std::string_view kAddressParam = "address=";
constexpr std::string_view kReasonParam = "&reason=";

// Only these characters pass as they are; '&', '#', '%' and '=' are escaped, so an encoded address
// can never end the parameter early.
bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (unreserved(c)) {
            out += c;
        } else {
            // The cast makes bytes above 0x7F give nibbles 0..15: ' ' (0x20) becomes "%20", the
            // byte 0xC3 becomes "%C3".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

// Takes upper- and lower-case digits; -1 marks a character that is no hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present and valid: "a%2Fb" gives "a/b", while a trailing "%4" or
        // "%G1" makes the whole result nothing.
        const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's ++i then steps past the second.
        i += 2;
    }
    return out;
}

}  // namespace

// Any value without a case of its own, Other included, gives "other".
std::string_view load_error_code(shell::LoadError error) {
    switch (error) {
        case shell::LoadError::NameNotResolved:
            return "dns";
        case shell::LoadError::ConnectionRefused:
            return "refused";
        case shell::LoadError::Unreachable:
            return "unreachable";
        case shell::LoadError::TimedOut:
            return "timeout";
        case shell::LoadError::Certificate:
            return "certificate";
        case shell::LoadError::Other:
            break;
    }
    return "other";
}

std::string offline_page_url(std::string_view asset_origin, std::string_view failed_url,
                             shell::LoadError error) {
    return std::string(asset_origin) + std::string(kOfflinePagePath) + "?" +
           std::string(kAddressParam) + percent_encoded(failed_url) + std::string(kReasonParam) +
           std::string(load_error_code(error));
}

std::optional<std::string> offline_page_address(std::string_view asset_origin,
                                                std::string_view page_url) {
    const std::string prefix = std::string(asset_origin) + std::string(kOfflinePagePath) + "?" +
                               std::string(kAddressParam);
    // The address must be the first parameter, as offline_page_url writes it.
    if (!page_url.starts_with(prefix)) {
        return std::nullopt;
    }
    std::string_view encoded = page_url.substr(prefix.size());
    // With no '&' or '#' in it, find_first_of gives npos and the whole rest is kept.
    encoded = encoded.substr(0, encoded.find_first_of("&#"));
    auto address = percent_decoded(encoded);
    if (!address || !address->starts_with("https://")) {
        return std::nullopt;  // only what the program put there is retried
    }
    return address;
}

}  // namespace vl::app
