#include "app/user_settings.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "base/paths.h"
#include "base/printable.h"
#include "base/private_file.h"
#include "base/translation.h"

namespace vl::app {
namespace {

// Parses JSON text as nlohmann::json::parse does, and names in `duplicate` the first member
// that an object holds twice (the parser would keep the last value without a word).
nlohmann::json parse_noting_duplicates(std::string_view text,
                                       std::optional<std::string>& duplicate) {
    std::vector<std::set<std::string>> open_objects;  // the members seen in each
    const nlohmann::json::parser_callback_t note = [&](int, nlohmann::json::parse_event_t event,
                                                       nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            open_objects.pop_back();
        } else if (event == Event::key &&
                   !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
            duplicate = parsed.get<std::string>();
        }
        return true;
    };
    return nlohmann::json::parse(text, note, false);
}

// For a file that is not found: the link on the way to it that leads nowhere (the file
// itself or a folder above it), and where it leads; nothing when the file is simply not
// there.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> dangling_link(
    const std::filesystem::path& file) {
    for (std::filesystem::path at = file; at.has_relative_path(); at = at.parent_path()) {
        std::error_code error;
        const auto entry = std::filesystem::symlink_status(at, error);
        if (entry.type() == std::filesystem::file_type::not_found) {
            continue;
        }
        if (!std::filesystem::is_symlink(entry) ||
            std::filesystem::exists(std::filesystem::status(at, error))) {
            return std::nullopt;
        }
        return std::pair{at, std::filesystem::read_symlink(at, error)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Origin> check_ai_origin(std::string_view text, std::string& error) {
    std::string why;
    auto origin = Origin::parse_https(text, why);
    if (!origin) {
        error = fill(tr("'{text}' is not an AI web application origin (https://host or "
                        "https://host:port): {reason}"),
                     {{"text", printable(text)}, {"reason", why}});
    }
    return origin;
}

ReadSettings parse_user_settings(std::string_view json_text) {
    ReadSettings read;
    std::optional<std::string> duplicate;
    const nlohmann::json json = parse_noting_duplicates(json_text, duplicate);
    if (json.is_discarded()) {
        read.error = tr("not valid JSON");
        return read;
    }
    if (duplicate) {
        read.error =
            fill(tr("\"{member}\" is given more than once"), {{"member", printable(*duplicate)}});
        return read;
    }
    if (!json.is_object()) {
        read.error = tr("not a JSON object");
        return read;
    }
    privacy::OwnRulesSource own_rules;
    bool have_own_rules = false;
    for (const auto& [key, value] : json.items()) {
        if (key == "ai_origin") {
            if (!value.is_string()) {
                read.error = fill(tr("{member} must be a string"), {{"member", "\"ai_origin\""}});
                return read;
            }
            std::string error;
            read.settings.ai_origin = check_ai_origin(value.get<std::string>(), error);
            if (!read.settings.ai_origin) {
                read.error = "\"ai_origin\": " + error;
                return read;
            }
        } else if (key == "inject_overlay") {
            if (!value.is_boolean()) {
                read.error =
                    fill(tr("{member} must be true or false"), {{"member", "\"inject_overlay\""}});
                return read;
            }
            read.settings.inject_overlay = value.get<bool>();
        } else if (key == "privacy_at_start") {
            if (!value.is_boolean()) {
                read.error = fill(tr("{member} must be true or false"),
                                  {{"member", "\"privacy_at_start\""}});
                return read;
            }
            read.settings.privacy_at_start = value.get<bool>();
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
    const auto about_file = [&file](std::string_view reason) {
        return fill(tr("settings file {file}: {reason}"),
                    {{"file", printable(file.string())}, {"reason", reason}});
    };
    if (status.type() == std::filesystem::file_type::not_found) {
        if (const auto link = dangling_link(file)) {
            read.error = about_file(
                fill(tr("cannot be opened: {reason} ({link} is a link to {target}, which is not "
                        "there)"),
                     {{"reason", std::generic_category().message(ENOENT)},
                      {"link", printable(link->first.string())},
                      {"target", printable(link->second.string())}}));
        }
        return read;  // unless a link led nowhere: no settings file, the build's choices
    }
    if (error) {
        read.error = about_file(error.message());
        return read;
    }
    if (!std::filesystem::is_regular_file(status)) {
        read.error = about_file(tr("not a regular file"));
        return read;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > kMaxSettingsFileBytes) {
        read.error = about_file(fill(tr("larger than {count} bytes"),
                                     {{"count", std::to_string(kMaxSettingsFileBytes)}}));
        return read;
    }
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        read.error = errno != 0
                         ? about_file(fill(tr("cannot be opened: {reason}"),
                                           {{"reason", std::generic_category().message(errno)}}))
                         : about_file(tr("cannot be opened"));
        return read;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        read.error = about_file(tr("cannot be read"));
        return read;
    }
    read = parse_user_settings(text);
    if (!read.error.empty()) {
        read.error = about_file(read.error);
    }
    return read;
}

std::optional<std::string> update_user_settings(
    const std::filesystem::path& file, const std::function<void(nlohmann::ordered_json&)>& change) {
    const auto about_file = [&file](std::string_view reason) {
        return fill(tr("settings file {file}: {reason}"),
                    {{"file", printable(file.string())}, {"reason", reason}});
    };
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (!in.is_open() || in.bad()) {
            return about_file(tr("cannot be read"));
        }
        settings = nlohmann::ordered_json::parse(text, nullptr, false);
        if (settings.is_discarded() || !settings.is_object()) {
            return about_file(tr("not a JSON object"));
        }
    }
    change(settings);
    std::filesystem::create_directories(file.parent_path(), error);
    const PrivateFileResult written = write_private_file(file, settings.dump(2) + "\n", true);
    if (!written.ok) {
        return about_file(written.error);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_settings_file() {
    const auto config = user_config_directory();
    if (!config) {
        return std::nullopt;
    }
    return *config / kPackageName / kSettingsFileName;
}

}  // namespace vl::app
