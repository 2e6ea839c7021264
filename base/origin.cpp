#include "base/origin.h"

#include <algorithm>
#include <utility>

#include "base/translation.h"

namespace vl {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kDefaultPort = "443";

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

// Why a host name or an IPv4 address is refused (empty when it is not).
std::string host_error(std::string_view host) {
    if (host.size() > kMaxHostLength) {
        return fill(tr("the host is longer than {count} characters"),
                    {{"count", std::to_string(kMaxHostLength)}});
    }
    bool numeric = true;
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot - start);
        ++labels;
        if (label.empty()) {
            return std::string(tr("the host has an empty part between dots"));
        }
        if (label.size() > kMaxHostLabelLength) {
            return fill(tr("a part of the host is longer than {count} characters"),
                        {{"count", std::to_string(kMaxHostLabelLength)}});
        }
        if (!std::all_of(label.begin(), label.end(),
                         [](char c) { return is_alnum(c) || c == '-'; })) {
            return std::string(tr("the host may hold only letters, digits, '-' and '.'"));
        }
        if (label.front() == '-' || label.back() == '-') {
            return std::string(tr("a part of the host begins or ends with '-'"));
        }
        numeric = numeric && all_digits(label) && label.size() <= 3 &&
                  std::stoi(std::string(label)) <= 255;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // Digits and dots only: an IPv4 address, which has four numbers up to 255.
    const bool looks_numeric =
        std::all_of(host.begin(), host.end(), [](char c) { return is_digit(c) || c == '.'; });
    if (looks_numeric && !(numeric && labels == 4)) {
        return std::string(tr("the host is not a valid IPv4 address"));
    }
    return {};
}

std::string ipv6_error(std::string_view inside) {
    if (inside.find(':') == std::string_view::npos ||
        !std::all_of(inside.begin(), inside.end(), [](char c) {
            return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
        })) {
        return std::string(tr("the host in brackets is not an IPv6 address"));
    }
    return {};
}

}  // namespace

std::optional<Origin> Origin::of_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) {
        return std::nullopt;
    }
    const std::string scheme = lowered(url.substr(0, sep));
    const std::string_view rest = url.substr(sep + 3);
    std::string authority = lowered(rest.substr(0, rest.find_first_of("/?#")));
    if (authority.empty() || authority.find('@') != std::string::npos) {
        return std::nullopt;
    }
    if (scheme == "https" && authority.ends_with(":443")) {
        authority.resize(authority.size() - 4);
    }
    return Origin(scheme + "://" + authority, scheme.size());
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
    std::string_view host = rest;
    std::string_view port;
    const std::size_t close = rest.find(']');
    const std::size_t colon = rest.rfind(':');
    if (rest.front() == '[') {
        if (close == std::string_view::npos) {
            return refuse(tr("the '[' of an IPv6 address is not closed"));
        }
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                return refuse(tr("only a port may follow the host"));
            }
            port = rest.substr(close + 2);
            if (port.empty()) {
                return refuse(tr("the port is empty"));
            }
        }
        if (auto reason = ipv6_error(host.substr(1, host.size() - 2)); !reason.empty()) {
            return refuse(reason);
        }
    } else {
        if (colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            if (port.empty()) {
                return refuse(tr("the port is empty"));
            }
        }
        if (host.empty()) {
            return refuse(tr("the host is missing"));
        }
        if (auto reason = host_error(host); !reason.empty()) {
            return refuse(reason);
        }
    }
    if (!port.empty()) {
        if (!all_digits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535 ||
            std::stoi(std::string(port)) == 0) {
            return refuse(tr("the port must be a number from 1 to 65535"));
        }
        while (port.size() > 1 && port.front() == '0') {
            port.remove_prefix(1);
        }
    }
    std::string origin = std::string(kHttps) + lowered(host);
    if (!port.empty() && port != kDefaultPort) {
        origin += ":" + std::string(port);
    }
    return Origin(std::move(origin), kHttps.size() - 3);
}

}  // namespace vl
