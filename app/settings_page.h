#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/origin.h"
#include "privacy/own_rules.h"

// The settings page and the first-run page (one built-in page, "/settings.html"): what they
// show of the program's choices, and the user's choice checked, written to the settings file
// and handed back for the program to apply.
namespace vl::app {

// The page's path at the asset origin, and its query when it is shown at the first start.
inline constexpr std::string_view kSettingsPagePath = "/settings.html";
inline constexpr std::string_view kFirstRunQuery = "?first";

// What the program runs with now.
struct ChosenSettings {
    Origin ai_origin;
    bool inject_overlay = false;
    bool privacy_at_start = false;
};

// The answer to the page's get_settings: the choices above, the build's own AI origin, whether
// this is the first start, the user's own terms and patterns as the settings file holds them
// (empty lists when it has none or cannot be read), and the addresses in clear of each AI
// web application ("send_in_clear": {origin: [address, ...]}).
nlohmann::json settings_view(const ChosenSettings& chosen, const Origin& build_origin,
                             bool first_run, const std::optional<std::filesystem::path>& file);

// The outcome of the page's save_settings.
struct SavedSettings {
    // Empty when the choice was written; else the member refused ("ai_origin",
    // "private_terms", ..., or "" for the file itself) and why, in the user's language where
    // the program words it, as the privacy engine gives it for a term or a pattern.
    std::string field;
    std::string error;
    ChosenSettings chosen;
    // The own terms and patterns to use from now on, when the page sent them.
    bool own_rules_given = false;
    std::shared_ptr<const privacy::OwnRules> own_rules;
    // The chosen application's addresses in clear from now on, when the page sent them.
    std::optional<std::vector<std::string>> clear_addresses;
};

// Checks the page's choice — "ai_origin" (a string, as --ai-origin takes it),
// "inject_overlay" (boolean), and optionally "privacy_at_start" (boolean), "private_terms"
// and "private_patterns" (lists as the settings file holds them) and "send_in_clear" (the
// chosen application's addresses in clear, a list as read_clear_addresses takes it) — and
// writes it to `file` (update_user_settings: the file's other members kept, other
// applications' addresses among them). A list left empty is taken out of the file. Members
// the page did not send keep their values, which `current` gives.
SavedSettings save_settings(const std::optional<std::filesystem::path>& file,
                            const nlohmann::json& args, const ChosenSettings& current);

}  // namespace vl::app
