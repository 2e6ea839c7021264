#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/origin.h"
#include "privacy/own_rules.h"

// The user's choices that override the build's: the AI web application to show and whether
// the shell runs the privacy overlay in its pages, and the user's own sensitive terms and
// patterns, from a settings file and from the command line, which wins; and, per AI web
// application, the addresses that get the text in clear with privacy mode on, which the
// program writes to the settings file.
namespace vl::app {

// The settings file's name inside the program's folder of the user's configuration.
inline constexpr std::string_view kSettingsFileName = "settings.json";
// A settings file larger than this is refused unread (room for many thousands of own terms).
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 4 * 1024 * 1024;
// Checks an AI web application's origin as the user gave it (Origin::parse_https) and puts
// it in the form pages see it in; nothing when it is refused, with `error` naming the text
// and why.
std::optional<Origin> check_ai_origin(std::string_view text, std::string& error);

// The settings file's member that lists, per AI web application's origin, the addresses that
// get the text in clear: {"https://chat.example.com": ["https://api.example.com/v1/me"]}.
inline constexpr std::string_view kSendInClearMember = "send_in_clear";
// At most this many addresses per AI web application, each at most this long.
inline constexpr std::size_t kMaxClearAddresses = 256;
inline constexpr std::size_t kMaxClearAddressBytes = 2048;

// Checks an address that is to get the text in clear: an http(s) or ws(s) origin and a path,
// nothing else (no query, fragment or user name, no white space or control characters), at
// most kMaxClearAddressBytes long. Gives it with its scheme and host in lower case; nothing
// when refused, with `error` saying why.
std::optional<std::string> check_clear_address(std::string_view text, std::string& error);

// Reads a list of addresses in clear (JSON strings, as check_clear_address takes them, at
// most kMaxClearAddresses) into `addresses`, each once; why the list is refused (empty when it
// is not).
std::string read_clear_addresses(const nlohmann::json& list, std::vector<std::string>& addresses);

// Sets the settings file's addresses in clear of `ai_origin` (none: takes its list out, and
// the member when no list is left), whatever form of the origin the file wrote them under.
void set_clear_addresses(nlohmann::ordered_json& settings, const Origin& ai_origin,
                         const std::vector<std::string>& addresses);

struct UserSettings {
    std::optional<Origin> ai_origin;
    std::optional<bool> inject_overlay;
    // By AI web application's origin (as the program writes origins): its addresses in clear.
    std::map<std::string, std::vector<std::string>, std::less<>> send_in_clear;
    std::optional<bool> privacy_at_start;  // privacy mode on when the program starts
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
// origin as above), "inject_overlay" and "privacy_at_start" (true or false), "private_terms"
// and "private_patterns" (see read_own_terms and read_own_patterns in privacy/own_rules.h) and
// "send_in_clear" (an object of arrays of addresses as check_clear_address takes them) are all
// optional. Other members are listed in `unknown` (a newer version's settings, or a misspelt
// name, for the caller to warn about).
ReadSettings parse_user_settings(std::string_view json_text);

// Reads the settings file at `file`; a file that does not exist gives no settings, but a link
// to it (or to its folder) that leads nowhere is refused as a file that cannot be opened.
ReadSettings read_user_settings(const std::filesystem::path& file);

// Changes the settings file: reads it as it is now (no file: an empty object), lets `change`
// edit the JSON object — every member it leaves alone is kept as it was, in its order, known
// to this version or not — and puts the result in place of the file at once, readable by the
// user alone (write_private_file), creating the folder when it is missing. Refuses to write
// over a file that cannot be read, is not a JSON object, or holds an integer that would not be
// written back as it is. Returns why it failed; the file is then as it was.
std::optional<std::string> update_user_settings(
    const std::filesystem::path& file, const std::function<void(nlohmann::ordered_json&)>& change);

// The settings file of the user in the user's configuration folder, e.g.
// $XDG_CONFIG_HOME/vantoric-lab/settings.json or %APPDATA%\vantoric-lab\settings.json;
// nothing when that folder cannot be found.
std::optional<std::filesystem::path> user_settings_file();

}  // namespace vl::app
