#include <cstdlib>

#include "app/identity.h"
#include "app/user_settings.h"

namespace vl::app {

// %APPDATA%\vantoric-lab\settings.json: the user's roaming application data.
std::optional<std::filesystem::path> user_settings_file() {
    const wchar_t* app_data = _wgetenv(L"APPDATA");
    if (app_data == nullptr || *app_data == L'\0') {
        return std::nullopt;
    }
    const std::filesystem::path folder(app_data);
    if (!folder.is_absolute()) {
        return std::nullopt;  // not to be used
    }
    return folder / kPackageName / kSettingsFileName;
}

}  // namespace vl::app
