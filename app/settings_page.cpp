/*
 * Builds the JSON the settings page shows and checks and saves what the page sends back.
 * settings_view pairs the chosen settings with the private lists and addresses in clear read from
 * the settings file. save_settings checks the arguments member by member and stops at the first
 * bad one, naming it in field and error. Only when every member passes does it write the file
 * through update_user_settings, touching only the members it sets.
 */
#include "app/settings_page.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "app/user_settings.h"
#include "base/translation.h"

namespace vl::app {

using nlohmann::json;

namespace {

// The file's members as they stand (an empty object when there is none or it cannot be read).
json file_members(const std::optional<std::filesystem::path>& file) {
    // Without a settings file path, every list in the view comes out empty.
    if (!file) {
        return json::object();
    }
    std::ifstream in(*file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing without exceptions gives a discarded value for an unreadable, empty or malformed
    // file, so the is_object test turns all of these into an empty object.
    json members = json::parse(text, nullptr, false);
    return members.is_object() ? members : json::object();
}

// A missing or non-array member becomes an empty array, so the page always receives a list.
json list_member(const json& members, const char* key) {
    const auto it = members.find(key);
    return it != members.end() && it->is_array() ? *it : json::array();
}

// The file's addresses in clear by AI origin, under the origins as the program writes them;
// lists under origins that are not one are left out.
json clear_addresses_member(const json& members) {
    json lists = json::object();
    const auto member = members.find(kSendInClearMember);
    if (member == members.end() || !member->is_object()) {
        return lists;
    }
    // Each key is checked again and re-keyed by origin->str(). Two written keys that check to the
    // same origin merge into one list.
    for (const auto& [written, list] : member->items()) {
        std::string why;
        const auto origin = check_ai_origin(written, why);
        if (!origin || !list.is_array()) {
            continue;
        }
        json& shown = lists[origin->str()];
        if (!shown.is_array()) {
            shown = json::array();
        }
        // Non-string entries are skipped. Repeats are dropped, keeping the first occurrence's
        // order.
        for (const auto& address : list) {
            if (address.is_string() &&
                std::find(shown.begin(), shown.end(), address) == shown.end()) {
                shown.push_back(address);
            }
        }
    }
    return lists;
}

}  // namespace

json settings_view(const ChosenSettings& chosen, const Origin& build_origin, bool first_run,
                   const std::optional<std::filesystem::path>& file) {
    const json members = file_members(file);
    return json{{"ai_origin", chosen.ai_origin.str()},
                {"build_origin", build_origin.str()},
                {"first_run", first_run},
                {"inject_overlay", chosen.inject_overlay},
                {"privacy_at_start", chosen.privacy_at_start},
                {"private_patterns", list_member(members, "private_patterns")},
                {"private_terms", list_member(members, "private_terms")},
                {std::string(kSendInClearMember), clear_addresses_member(members)}};
}

// saved.chosen starts as current, so members left out of args keep their present values.
SavedSettings save_settings(const std::optional<std::filesystem::path>& file, const json& args,
                            const ChosenSettings& current) {
    SavedSettings saved;
    saved.chosen = current;
    // The returned copy keeps whatever was set before the refusal, such as a new ai_origin when a
    // later member fails.
    const auto refuse = [&saved](std::string_view field, std::string_view error) {
        saved.field = std::string(field);
        saved.error = std::string(error);
        return saved;
    };
    // An empty field marks an error that belongs to no single member.
    if (!args.is_object()) {
        return refuse("", tr("not a JSON object"));
    }
    const auto origin = args.find("ai_origin");
    if (origin == args.end() || !origin->is_string()) {
        return refuse("ai_origin",
                      fill(tr("{member} must be a string"), {{"member", "ai_origin"}}));
    }
    std::string why;
    auto ai_origin = check_ai_origin(origin->get<std::string>(), why);
    if (!ai_origin) {
        return refuse("ai_origin", why);
    }
    saved.chosen.ai_origin = std::move(*ai_origin);
    // Both booleans are optional. An absent key keeps the current value, and a present non-boolean
    // is refused.
    for (const auto& [key, target] :
         {std::pair{"inject_overlay", &saved.chosen.inject_overlay},
          std::pair{"privacy_at_start", &saved.chosen.privacy_at_start}}) {
        const auto it = args.find(key);
        if (it == args.end()) {
            continue;
        }
        if (!it->is_boolean()) {
            return refuse(key, fill(tr("{member} must be true or false"), {{"member", key}}));
        }
        *target = it->get<bool>();
    }
    // The own terms and patterns: checked and compiled as the settings file's are at start.
    const auto terms = args.find("private_terms");
    const auto patterns = args.find("private_patterns");
    privacy::OwnRulesSource source;
    // Terms are read before patterns, so a bad terms list is the one reported when both are bad.
    if (terms != args.end()) {
        if (std::string error = privacy::read_own_terms(*terms, source.terms); !error.empty()) {
            return refuse("private_terms", error);
        }
    }
    if (patterns != args.end()) {
        if (std::string error = privacy::read_own_patterns(*patterns, source.patterns);
            !error.empty()) {
            return refuse("private_patterns", error);
        }
    }
    // This is true when either list is sent, even an empty one, and the compiled rules then
    // replace the old ones.
    saved.own_rules_given = terms != args.end() || patterns != args.end();
    if (saved.own_rules_given) {
        privacy::CompiledOwnRules compiled = privacy::compile_own_rules(source);
        if (!compiled.error.empty()) {
            // A compile error is laid on private_patterns whenever patterns were sent, otherwise
            // on private_terms.
            return refuse(patterns != args.end() ? "private_patterns" : "private_terms",
                          compiled.error);
        }
        saved.own_rules = std::move(compiled.rules);
    }
    // The chosen application's addresses in clear.
    const auto clear = args.find(kSendInClearMember);
    if (clear != args.end()) {
        // Setting clear_addresses, even to an empty list, marks that the member was sent, so the
        // chosen origin's lists get replaced.
        saved.clear_addresses.emplace();
        if (std::string error = read_clear_addresses(*clear, *saved.clear_addresses);
            !error.empty()) {
            return refuse(kSendInClearMember, error);
        }
    }
    // The file is needed only here, after all checks, so bad input is reported even when no
    // settings folder exists.
    if (!file) {
        return refuse("", tr("the folder of the user's settings cannot be found"));
    }
    const auto error = update_user_settings(*file, [&](nlohmann::ordered_json& settings) {
        settings["ai_origin"] = saved.chosen.ai_origin.str();
        settings["inject_overlay"] = saved.chosen.inject_overlay;
        settings["privacy_at_start"] = saved.chosen.privacy_at_start;
        for (const auto& [key, value] :
             {std::pair{"private_terms", terms}, std::pair{"private_patterns", patterns}}) {
            if (value == args.end()) {
                continue;
            }
            // An empty list removes the member from the file rather than storing it empty. Dump
            // and reparse convert it to ordered_json.
            if (value->empty()) {
                settings.erase(key);
            } else {
                settings[key] = nlohmann::ordered_json::parse(value->dump());
            }
        }
        // Addresses are stored under the newly chosen origin, not the one in current.
        if (saved.clear_addresses) {
            set_clear_addresses(settings, saved.chosen.ai_origin, *saved.clear_addresses);
        }
    });
    // A failed write is refused, although the checked values stay in saved.
    if (error) {
        return refuse("", *error);
    }
    return saved;
}

}  // namespace vl::app
