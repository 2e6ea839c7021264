#include "app/user_settings.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "base/paths.h"
#include "base/translation.h"

namespace vl::app {

std::optional<Origin> check_ai_origin(std::string_view text, std::string& error) {
    std::string why;
    auto origin = Origin::parse_https(text, why);
    if (!origin) {
        error = fill(tr("'{text}' is not an AI web application origin (https://host or "
                        "https://host:port): {reason}"),
                     {{"text", text}, {"reason", why}});
    }
    return origin;
}

ReadSettings parse_user_settings(std::string_view json_text) {
    ReadSettings read;
    const nlohmann::json json = nlohmann::json::parse(json_text, nullptr, false);
    if (json.is_discarded()) {
        read.error = tr("not valid JSON");
        return read;
    }
    if (!json.is_object()) {
        read.error = tr("not a JSON object");
        return read;
    }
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
        } else {
            read.unknown.push_back(key);
        }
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
    const auto about_file = [&file](std::string_view reason) {
        return fill(tr("settings file {file}: {reason}"),
                    {{"file", file.string()}, {"reason", reason}});
    };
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
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        read.error = about_file(tr("cannot be opened"));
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

std::optional<std::filesystem::path> user_settings_file() {
    const auto config = user_config_directory();
    if (!config) {
        return std::nullopt;
    }
    return *config / kPackageName / kSettingsFileName;
}

}  // namespace vl::app
