#include "app/user_settings.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "base/paths.h"

namespace vl::app {

std::optional<Origin> check_ai_origin(std::string_view text, std::string& error) {
    std::string why;
    auto origin = Origin::parse_https(text, why);
    if (!origin) {
        error = "'" + std::string(text) +
                "' is not an AI web application origin (https://host or https://host:port): " + why;
    }
    return origin;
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
            std::string error;
            read.settings.ai_origin = check_ai_origin(value.get<std::string>(), error);
            if (!read.settings.ai_origin) {
                read.error = "\"ai_origin\": " + error;
                return read;
            }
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

std::optional<std::filesystem::path> user_settings_file() {
    const auto config = user_config_directory();
    if (!config) {
        return std::nullopt;
    }
    return *config / kPackageName / kSettingsFileName;
}

}  // namespace vl::app
