#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "privacy/own_rules.h"

// The user's choices that override the build's: the AI web application to show and whether
// the shell runs the privacy overlay in its pages, and the user's own sensitive terms and
// patterns. They come from a settings file and from the command line, which wins.
namespace vl::app {

// The settings file's name inside the program's folder of the user's configuration.
inline constexpr std::string_view kSettingsFileName = "settings.json";
// A settings file larger than this is refused unread (room for many thousands of own terms).
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 4 * 1024 * 1024;
// The longest host name (DNS) and the longest label within it.
inline constexpr std::size_t kMaxHostLength = 253;
inline constexpr std::size_t kMaxHostLabelLength = 63;

// An origin as the user gave it, checked and put in the form pages see it in.
struct CheckedOrigin {
    std::string origin;  // "https://host[:port]", host in lower case, no port 443
    std::string error;   // why the text is refused (empty when it is not)
};

// Checks an AI web application's origin: "https://", a host name or an IPv4 address or a
// bracketed IPv6 address, an optional port from 1 to 65535, and nothing else (a lone "/"
// after it is taken as the origin's root).
CheckedOrigin check_ai_origin(std::string_view text);

struct UserSettings {
    std::optional<std::string> ai_origin;  // checked
    std::optional<bool> inject_overlay;
    // "private_terms" and "private_patterns" (privacy/own_rules.h), checked and compiled;
    // none when the file has neither
    std::shared_ptr<const privacy::OwnRules> own_rules;
};

struct ReadSettings {
    UserSettings settings;
    std::string error;                 // why the settings are refused (empty when they are not)
    std::vector<std::string> unknown;  // names of members that mean nothing to this version
};

// Parses the settings file's text: a JSON object whose members "ai_origin" (a string, an
// origin as above), "inject_overlay" (true or false), "private_terms" and "private_patterns"
// (see read_own_terms and read_own_patterns in privacy/own_rules.h) are all optional. Other members
// are listed in `unknown` (a newer version's settings, or a misspelt name, for the caller to warn
// about).
ReadSettings parse_user_settings(std::string_view json_text);

// Reads the settings file at `file`; a file that does not exist gives no settings.
ReadSettings read_user_settings(const std::filesystem::path& file);

// The settings file of the user, e.g. $XDG_CONFIG_HOME/vantoric-lab/settings.json; nothing
// when the user's configuration folder cannot be found (platform file).
std::optional<std::filesystem::path> user_settings_file();

}  // namespace vl::app
