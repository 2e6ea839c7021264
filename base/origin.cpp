#include "base/origin.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/translation.h"

namespace vl {
namespace {

constexpr std::string_view kHttps = "https://";

// The schemes whose hosts browsers read as domain names and IP addresses, with the port
// they leave out.
struct SpecialScheme {
    std::string_view name;
    std::string_view default_port;
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}};

// An IPv4 address is below 2^32; larger numbers are only ever compared with this.
constexpr std::uint64_t kIpv4Limit = std::uint64_t{1} << 32;
constexpr std::uint64_t kMaxPort = 65535;
// An IPv6 address: eight pieces of 16 bits, each of up to four hexadecimal digits.
constexpr std::size_t kIpv6Pieces = 8;
constexpr std::size_t kMaxIpv6PieceDigits = 4;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_alnum(char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z');
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// The value of a digit in bases up to 16, or 16 for any other character.
unsigned digit_value(char c) {
    if (is_digit(c)) {
        return static_cast<unsigned>(c - '0');
    }
    const char l = lower(c);
    return l >= 'a' && l <= 'f' ? static_cast<unsigned>(l - 'a' + 10) : 16;
}

// The digits in the given base, as a number that stops growing at `limit`; nothing when a
// character is not such a digit.
std::optional<std::uint64_t> number_in_base(std::string_view digits, unsigned base,
                                            std::uint64_t limit) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        const unsigned digit = digit_value(c);
        if (digit >= base) {
            return std::nullopt;
        }
        value = std::min(value * base + digit, limit);
    }
    return value;
}

// A part of an IPv4 address as browsers read it: decimal, octal after a leading "0",
// hexadecimal after "0x" ("0x" alone is 0); numbers of 2^32 and more are all 2^32.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) {
        return std::nullopt;
    }
    if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
        return number_in_base(part.substr(2), 16, kIpv4Limit);
    }
    if (part.size() >= 2 && part[0] == '0') {
        return number_in_base(part.substr(1), 8, kIpv4Limit);
    }
    return number_in_base(part, 10, kIpv4Limit);
}

std::vector<std::string_view> split_at_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos;
         dot = text.find('.', start)) {
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// An IPv4 address in any form browsers accept (one to four numbers, the last filling the
// bytes the others leave), in dotted decimal; nothing when it is none.
std::optional<std::string> ipv4_address(std::string_view host) {
    const std::vector<std::string_view> parts = split_at_dots(host);
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto number = ipv4_number(parts[i]);
        if (!number) {
            return std::nullopt;
        }
        const bool last = i + 1 == parts.size();
        // Each number before the last is one byte; the last fills the bytes that are left.
        const std::uint64_t limit = last ? std::uint64_t{1} << (8 * (4 - i)) : 256;
        if (*number >= limit) {
            return std::nullopt;
        }
        address |= last ? *number : *number << (8 * (3 - i));
    }
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Whether browsers read the host as an IPv4 address: its last label is a number.
bool ends_in_a_number(std::string_view host) {
    const std::string_view last = host.substr(host.rfind('.') + 1);
    return all_digits(last) || ipv4_number(last).has_value();
}

// A host name or an IPv4 address as pages report it (lower case, IPv4 addresses in dotted
// decimal); nothing, with the reason in `why`, when it is refused.
std::optional<std::string> domain_or_ipv4(std::string_view host, std::string& why) {
    if (host.size() > kMaxHostLength) {
        why = fill(tr("the host is longer than {count} characters"),
                   {{"count", std::to_string(kMaxHostLength)}});
        return std::nullopt;
    }
    const std::vector<std::string_view> labels = split_at_dots(host);
    for (const std::string_view label : labels) {
        if (label.empty()) {
            why = tr("the host has an empty part between dots");
            return std::nullopt;
        }
        if (!std::all_of(label.begin(), label.end(),
                         [](char c) { return is_alnum(c) || c == '-'; })) {
            why = tr("the host may hold only letters, digits, '-' and '.'");
            return std::nullopt;
        }
    }
    if (ends_in_a_number(host)) {
        auto address = ipv4_address(host);
        if (!address) {
            why = tr("the host is not a valid IPv4 address");
        }
        return address;
    }
    for (const std::string_view label : labels) {
        if (label.size() > kMaxHostLabelLength) {
            why = fill(tr("a part of the host is longer than {count} characters"),
                       {{"count", std::to_string(kMaxHostLabelLength)}});
            return std::nullopt;
        }
        if (label.front() == '-' || label.back() == '-') {
            why = tr("a part of the host begins or ends with '-'");
            return std::nullopt;
        }
    }
    return lowered(host);
}

using Ipv6Address = std::array<std::uint16_t, kIpv6Pieces>;

// The pieces of an IPv6 address written as in URLs (without the brackets): up to eight
// hexadecimal pieces, one "::" for a run of zero pieces, and optionally an IPv4 address in
// dotted decimal for the last two pieces.
std::optional<Ipv6Address> ipv6_pieces(std::string_view text) {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    const auto next = [&]() -> char { return at < text.size() ? text[at] : '\0'; };
    if (next() == ':') {
        if (text.substr(at, 2) != "::") {
            return std::nullopt;
        }
        at += 2;
        compress = ++piece;
    }
    while (at < text.size()) {
        if (piece == kIpv6Pieces) {
            return std::nullopt;
        }
        if (next() == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < kMaxIpv6PieceDigits && digit_value(next()) < 16) {
            value = value * 16 + digit_value(next());
            ++at;
            ++length;
        }
        if (next() == '.') {
            // The last 32 bits as an IPv4 address: four decimal numbers up to 255, no
            // leading zeros.
            if (length == 0 || piece > kIpv6Pieces - 2) {
                return std::nullopt;
            }
            at -= length;
            int numbers = 0;
            while (at < text.size()) {
                if (numbers > 0) {
                    if (next() != '.' || numbers == 4) {
                        return std::nullopt;
                    }
                    ++at;
                }
                if (!is_digit(next())) {
                    return std::nullopt;
                }
                unsigned number = 0;
                std::size_t digits = 0;
                while (is_digit(next())) {
                    if (digits > 0 && number == 0) {
                        return std::nullopt;
                    }
                    number = number * 10 + digit_value(next());
                    if (number > 255) {
                        return std::nullopt;
                    }
                    ++at;
                    ++digits;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + number);
                ++numbers;
                if (numbers == 2 || numbers == 4) {
                    ++piece;
                }
            }
            if (numbers != 4) {
                return std::nullopt;
            }
            break;
        }
        if (next() == ':') {
            ++at;
            if (at == text.size()) {
                return std::nullopt;
            }
        } else if (at < text.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // The pieces after "::" move to the end; zeros fill the gap.
        std::size_t moved = piece - *compress;
        for (std::size_t to = kIpv6Pieces - 1; to != 0 && moved > 0; --to, --moved) {
            std::swap(address[to], address[*compress + moved - 1]);
        }
    } else if (piece != kIpv6Pieces) {
        return std::nullopt;
    }
    return address;
}

// "[pieces]" in lower-case hexadecimal without leading zeros, the first longest run of two
// or more zero pieces written "::".
std::string ipv6_text(const Ipv6Address& address) {
    std::size_t run_start = kIpv6Pieces;
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < kIpv6Pieces;) {
        std::size_t end = i;
        while (end < kIpv6Pieces && address[end] == 0) {
            ++end;
        }
        if (end - i > run_length) {
            run_start = i;
            run_length = end - i;
        }
        i = std::max(end, i + 1);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < kIpv6Pieces; ++i) {
        if (i == run_start) {
            out += i == 0 ? "::" : ":";
            i += run_length - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xF;
            if (started || digit != 0 || shift == 0) {
                out += kHex[digit];
                started = true;
            }
        }
        if (i + 1 < kIpv6Pieces) {
            out += ':';
        }
    }
    return out + "]";
}

// The host of an authority as pages report it: a bracketed IPv6 address, an IPv4 address or
// a host name; nothing, with the reason in `why`, when it is refused.
std::optional<std::string> normal_host(std::string_view host, std::string& why) {
    if (host.starts_with('[')) {
        const auto address = ipv6_pieces(host.substr(1, host.size() - 2));
        if (!address) {
            why = tr("the host in brackets is not an IPv6 address");
            return std::nullopt;
        }
        return ipv6_text(*address);
    }
    return domain_or_ipv4(host, why);
}

// A port number as pages report it (decimal, no leading zeros), or nothing for text that is
// not a number up to 65535.
std::optional<std::string> normal_port(std::string_view port) {
    const auto number = all_digits(port) ? number_in_base(port, 10, kMaxPort + 1) : std::nullopt;
    if (!number || *number > kMaxPort) {
        return std::nullopt;
    }
    return std::to_string(*number);
}

// Splits "host[:port]", where the host may be an IPv6 address in brackets; nothing, with the
// reason in `why`, when something other than a port follows the brackets.
std::optional<std::pair<std::string_view, std::optional<std::string_view>>> split_authority(
    std::string_view authority, std::string& why) {
    std::size_t colon = authority.rfind(':');
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            why = tr("the '[' of an IPv6 address is not closed");
            return std::nullopt;
        }
        if (close + 1 < authority.size() && authority[close + 1] != ':') {
            why = tr("only a port may follow the host");
            return std::nullopt;
        }
        colon = close + 1 < authority.size() ? close + 1 : std::string_view::npos;
    }
    if (colon == std::string_view::npos) {
        return std::pair{authority, std::nullopt};
    }
    return std::pair{authority.substr(0, colon), std::optional(authority.substr(colon + 1))};
}

}  // namespace

std::optional<Origin> Origin::of_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) {
        return std::nullopt;
    }
    const std::string scheme = lowered(url.substr(0, sep));
    const auto special =
        std::find_if(std::begin(kSpecialSchemes), std::end(kSpecialSchemes),
                     [&scheme](const SpecialScheme& s) { return s.name == scheme; });
    const bool is_special = special != std::end(kSpecialSchemes);
    const std::string_view rest = url.substr(sep + 3);
    // Browsers read a backslash as a slash in the addresses of these schemes.
    const std::string_view authority =
        rest.substr(0, rest.find_first_of(is_special ? "/?#\\" : "/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    if (!is_special) {
        return Origin(scheme + "://" + lowered(authority), scheme.size());
    }
    std::string why;
    const auto parts = split_authority(authority, why);
    if (!parts) {
        return std::nullopt;
    }
    const auto host = normal_host(parts->first, why);
    if (!host) {
        return std::nullopt;
    }
    std::string origin = scheme + "://" + *host;
    if (parts->second && !parts->second->empty()) {
        const auto port = normal_port(*parts->second);
        if (!port) {
            return std::nullopt;
        }
        if (*port != special->default_port) {
            origin += ":" + *port;
        }
    }
    return Origin(std::move(origin), scheme.size());
}

std::optional<Origin> Origin::parse_https(std::string_view text, std::string& why) {
    const auto refuse = [&why](std::string_view reason) -> std::optional<Origin> {
        why = std::string(reason);
        return std::nullopt;
    };
    if (lowered(text.substr(0, kHttps.size())) != kHttps) {
        return refuse(lowered(text.substr(0, 7)) == "http://" ? tr("it must use https, not http")
                                                              : tr("it must begin with https://"));
    }
    std::string_view rest = text.substr(kHttps.size());
    if (rest.ends_with('/')) {
        rest.remove_suffix(1);  // the root of the origin
    }
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        return refuse(tr("it must not hold a path, query or fragment"));
    }
    if (rest.find('@') != std::string_view::npos) {
        return refuse(tr("it must not hold a user name or password"));
    }
    if (rest.empty()) {
        return refuse(tr("the host is missing"));
    }
    std::string reason;
    const auto parts = split_authority(rest, reason);
    if (!parts) {
        return refuse(reason);
    }
    const auto [host_text, port_text] = *parts;
    if (port_text && port_text->empty()) {
        return refuse(tr("the port is empty"));
    }
    if (host_text.empty()) {
        return refuse(tr("the host is missing"));
    }
    const auto host = normal_host(host_text, reason);
    if (!host) {
        return refuse(reason);
    }
    std::string origin = std::string(kHttps) + *host;
    if (port_text) {
        const auto port = normal_port(*port_text);
        if (!port || *port == "0") {
            return refuse(tr("the port must be a number from 1 to 65535"));
        }
        if (*port != "443") {
            origin += ":" + *port;
        }
    }
    return Origin(std::move(origin), kHttps.size() - 3);
}

}  // namespace vl
