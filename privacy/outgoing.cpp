/*
 * Decides whether an outgoing text, such as an address, carries any original value from a
 * session's map. carries_value builds a small set of forms of the text by repeated
 * percent-decoding, with and without '+' read as a space. It squeezes the white space in each form
 * and looks for each squeezed value as a substring. address_carries_value does the same under the
 * proxy state's lock, only in privacy mode and only for a known session.
 */
#include "privacy/outgoing.h"

#include <algorithm>
#include <vector>

namespace vl::privacy {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decoded(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' is decoded only when two hex digits follow; any other '%' stays as it is. For
        // example, "a%20b+c" gives "a b+c", or "a b c" with plus_is_space.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Runs of white space as one space (a no-break space, C2 A0, counts as white space too).
std::string squeezed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool nbsp = text[i] == '\xc2' && i + 1 < text.size() && text[i + 1] == '\xa0';
        if (is_space(text[i]) || nbsp) {
            space = true;
            i += nbsp ? 1 : 0;
            continue;
        }
        // A space is written only before a later kept byte, and only once output exists, so
        // leading and trailing white space vanish. For example, "  a \t b " gives "a b".
        if (space && !out.empty()) {
            out.push_back(' ');
        }
        space = false;
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

bool carries_value(const SessionMap& map, std::string_view text) {
    if (map.placeholders.empty()) {
        return false;
    }
    std::vector<std::string> forms{std::string(text)};
    // Each new form is decoded again, so double encoding unfolds: "%2540" gives "%40", then "@".
    // Decoding stops once the list has reached 2 * kAddressDecodings + 1 forms.
    for (std::size_t i = 0; i < forms.size() && forms.size() < 2 * kAddressDecodings + 1; ++i) {
        for (const bool plus : {false, true}) {
            std::string decoded = percent_decoded(forms[i], plus);
            if (decoded != forms[i] &&
                std::find(forms.begin(), forms.end(), decoded) == forms.end()) {
                forms.push_back(std::move(decoded));
            }
        }
    }
    for (std::string& form : forms) {
        form = squeezed(form);
    }
    for (const auto& [tag, value] : map.placeholders) {
        // Values are squeezed the same way, so white-space differences do not hide a value. A
        // value of only white space squeezes to empty and is skipped, because it would match any
        // text.
        const std::string needle = squeezed(value);
        if (needle.empty()) {
            continue;
        }
        for (const std::string& form : forms) {
            if (form.find(needle) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

bool address_carries_value(ProxyState& state, std::string_view session_id,
                           std::string_view address) {
    std::lock_guard lock(state.mutex);
    // Outside privacy mode, or for an unknown session, nothing counts as carrying a value.
    if (!state.privacy_mode) {
        return false;
    }
    const auto it = state.sessions.find(session_id);
    return it != state.sessions.end() && carries_value(it->second, address);
}

}  // namespace vl::privacy
