#include "app/user_settings.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

namespace vl::app {
namespace {

constexpr std::string_view kScheme = "https://";
constexpr std::string_view kOriginForm = "https://host or https://host:port";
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
        return "the host is longer than " + std::to_string(kMaxHostLength) + " characters";
    }
    bool numeric = true;
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot - start);
        ++labels;
        if (label.empty()) {
            return "the host has an empty part between dots";
        }
        if (label.size() > kMaxHostLabelLength) {
            return "a part of the host is longer than " + std::to_string(kMaxHostLabelLength) +
                   " characters";
        }
        if (!std::all_of(label.begin(), label.end(),
                         [](char c) { return is_alnum(c) || c == '-'; })) {
            return "the host may hold only letters, digits, '-' and '.'";
        }
        if (label.front() == '-' || label.back() == '-') {
            return "a part of the host begins or ends with '-'";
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
        return "the host is not a valid IPv4 address";
    }
    return {};
}

std::string ipv6_error(std::string_view inside) {
    if (inside.find(':') == std::string_view::npos ||
        !std::all_of(inside.begin(), inside.end(), [](char c) {
            return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
        })) {
        return "the host in brackets is not an IPv6 address";
    }
    return {};
}

}  // namespace

CheckedOrigin check_ai_origin(std::string_view text) {
    CheckedOrigin checked;
    const auto refuse = [&](std::string why) {
        checked.error = "'" + std::string(text) + "' is not an AI web application origin (" +
                        std::string(kOriginForm) + "): " + why;
        return checked;
    };
    if (lowered(text.substr(0, kScheme.size())) != kScheme) {
        return refuse(lowered(text.substr(0, 7)) == "http://" ? "it must use https, not http"
                                                              : "it must begin with https://");
    }
    std::string_view rest = text.substr(kScheme.size());
    if (rest.ends_with('/')) {
        rest.remove_suffix(1);  // the root of the origin
    }
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        return refuse("it must not hold a path, query or fragment");
    }
    if (rest.find('@') != std::string_view::npos) {
        return refuse("it must not hold a user name or password");
    }
    if (rest.empty()) {
        return refuse("the host is missing");
    }
    std::string_view host = rest;
    std::string_view port;
    const std::size_t close = rest.find(']');
    const std::size_t colon = rest.rfind(':');
    if (rest.front() == '[') {
        if (close == std::string_view::npos) {
            return refuse("the '[' of an IPv6 address is not closed");
        }
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                return refuse("only a port may follow the host");
            }
            port = rest.substr(close + 2);
            if (port.empty()) {
                return refuse("the port is empty");
            }
        }
        if (auto why = ipv6_error(host.substr(1, host.size() - 2)); !why.empty()) {
            return refuse(why);
        }
    } else {
        if (colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            if (port.empty()) {
                return refuse("the port is empty");
            }
        }
        if (host.empty()) {
            return refuse("the host is missing");
        }
        if (auto why = host_error(host); !why.empty()) {
            return refuse(why);
        }
    }
    if (!port.empty()) {
        if (!all_digits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535 ||
            std::stoi(std::string(port)) == 0) {
            return refuse("the port must be a number from 1 to 65535");
        }
        while (port.size() > 1 && port.front() == '0') {
            port.remove_prefix(1);
        }
    }
    checked.origin = std::string(kScheme) + lowered(host);
    if (!port.empty() && port != kDefaultPort) {
        checked.origin += ":" + std::string(port);
    }
    return checked;
}

ReadSettings parse_user_settings(std::string_view json_text) {
    ReadSettings read;
    const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
    if (json.is_discarded()) {
        read.error = "not valid JSON";
        return read;
    }
    if (!json.is_object()) {
        read.error = "not a JSON object";
        return read;
    }
    privacy::OwnRulesSource own_rules;
    bool have_own_rules = false;
    for (const auto& [key, value] : json.items()) {
        if (key == "ai_origin") {
            if (!value.is_string()) {
                read.error = "\"ai_origin\" must be a string";
                return read;
            }
            CheckedOrigin origin = check_ai_origin(value.get<std::string>());
            if (!origin.error.empty()) {
                read.error = "\"ai_origin\": " + origin.error;
                return read;
            }
            read.settings.ai_origin = std::move(origin.origin);
        } else if (key == "inject_overlay") {
            if (!value.is_boolean()) {
                read.error = "\"inject_overlay\" must be true or false";
                return read;
            }
            read.settings.inject_overlay = value.get<bool>();
        } else if (key == "private_terms" || key == "private_patterns") {
            have_own_rules = true;
            const std::string error = key == "private_terms"
                                          ? privacy::read_own_terms(value, own_rules.terms)
                                          : privacy::read_own_patterns(value, own_rules.patterns);
            if (!error.empty()) {
                read.error = "\"" + key + "\": " + error;
                return read;
            }
        } else {
            read.unknown.push_back(key);
        }
    }
    if (have_own_rules) {
        privacy::CompiledOwnRules compiled = privacy::compile_own_rules(own_rules);
        if (!compiled.error.empty()) {
            read.error = "own terms and patterns: " + compiled.error;
            return read;
        }
        read.settings.own_rules = std::move(compiled.rules);
    }
    return read;
}

ReadSettings read_user_settings(const std::filesystem::path& file) {
    ReadSettings read;
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        return read;
    }
    const auto prefix = [&file] { return "settings file " + file.string() + ": "; };
    if (error) {
        read.error = prefix() + error.message();
        return read;
    }
    if (!std::filesystem::is_regular_file(status)) {
        read.error = prefix() + "not a regular file";
        return read;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > kMaxSettingsFileBytes) {
        read.error = prefix() + "larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
        return read;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        read.error = prefix() + "cannot be opened";
        return read;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        read.error = prefix() + "cannot be read";
        return read;
    }
    read = parse_user_settings(text);
    if (!read.error.empty()) {
        read.error = prefix() + read.error;
    }
    return read;
}

}  // namespace vl::app
