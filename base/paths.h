#pragma once

// The program's own folder and the user's folders that the program keeps files in. One
// implementation per platform (paths_<platform>.cpp).

#include <filesystem>
#include <optional>

namespace vl {

// Directory of the running executable, or the file-system root when it cannot be found
// ("/" on POSIX, "C:\" on Windows).
std::filesystem::path program_directory();

// The user's folder for application data: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share; on Windows the local application data (%LOCALAPPDATA%). Nothing when
// none can be found.
std::optional<std::filesystem::path> user_data_directory();

// The user's folder for configuration: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; on Windows the roaming application data (%APPDATA%). Nothing when none can
// be found.
std::optional<std::filesystem::path> user_config_directory();

}  // namespace vl
