/*
 * Finds the executable's folder through GetModuleFileNameW, and the user's local and roaming
 * application-data folders. An absolute path in LOCALAPPDATA or APPDATA is preferred, with the
 * shell's known folder as the fallback. Both failure paths of program_directory return the root of
 * drive C.
 */
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "base/paths.h"

namespace vl {
namespace {

// The variable when it names an absolute path (the environment may move the folder), else
// the known folder itself.
std::optional<std::filesystem::path> user_folder(const wchar_t* variable, REFKNOWNFOLDERID id) {
    const wchar_t* value = ::_wgetenv(variable);
    if (value != nullptr && std::filesystem::path(value).is_absolute()) {
        return std::filesystem::path(value);
    }
    PWSTR known = nullptr;
    std::optional<std::filesystem::path> result;
    // known is freed on both outcomes below; CoTaskMemFree accepts a null pointer when nothing was
    // allocated.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &known))) {
        result = std::filesystem::path(known);
    }
    ::CoTaskMemFree(known);
    return result;
}

}  // namespace

std::filesystem::path program_directory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return L"C:\\";
        }
        // A length equal to the buffer size means the name was cut short, so the buffer doubles
        // and the call is repeated: 260 characters becomes 520, then 1040.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::filesystem::path exe(path);
    if (!exe.has_parent_path() || exe.parent_path() == exe) {
        return L"C:\\";
    }
    return exe.parent_path();
}

std::optional<std::filesystem::path> user_data_directory() {
    return user_folder(L"LOCALAPPDATA", FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> user_config_directory() {
    return user_folder(L"APPDATA", FOLDERID_RoamingAppData);
}

}  // namespace vl
