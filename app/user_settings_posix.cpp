/*
 * Finds the settings file under $XDG_CONFIG_HOME, or else under $HOME/.config, each variable used
 * only when it holds an absolute path.
 */
#include <cstdlib>

#include "app/identity.h"
#include "app/user_settings.h"

namespace vl::app {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;  // unset, empty or relative: not to be used
    }
    return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> user_settings_file() {
    std::optional<std::filesystem::path> config = absolute_env("XDG_CONFIG_HOME");
    if (!config) {
        if (const auto home = absolute_env("HOME")) {
            // Reached when XDG_CONFIG_HOME is unset, empty or relative.
            config = *home / ".config";
        }
    }
    if (!config) {
        return std::nullopt;
    }
    return *config / kPackageName / kSettingsFileName;
}

}  // namespace vl::app
