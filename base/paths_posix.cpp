/*
 * Finds the program's folder through the /proc/self/exe link, and the user's data and
 * configuration folders from the XDG variables. absolute_env accepts only values that begin with
 * '/'. xdg_directory tries the XDG variable first, then HOME joined with the fixed subfolder, and
 * gives nothing when neither is usable.
 */
#include <cstdlib>
#include <system_error>

#include "base/paths.h"

namespace vl {
namespace {

// A variable that names an absolute path; unset, empty or relative ones are not to be used.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails here too, since its first character is the terminator rather than '/'.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_directory(const char* variable, const char* in_home) {
    if (auto directory = absolute_env(variable)) {
        return directory;
    }
    if (auto home = absolute_env("HOME")) {
        return *home / in_home;
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path program_directory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A link that cannot be read, or a path with no parent distinct from itself, falls back to the
    // root.
    if (ec || !exe.has_parent_path() || exe.parent_path() == exe) {
        return "/";
    }
    return exe.parent_path();
}

std::optional<std::filesystem::path> user_data_directory() {
    return xdg_directory("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> user_config_directory() {
    return xdg_directory("XDG_CONFIG_HOME", ".config");
}

}  // namespace vl
