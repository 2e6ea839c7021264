#pragma once

// A loader of our own for the WebView2 runtime, in place of Microsoft's WebView2Loader.dll:
// it finds the installed runtime where Microsoft documents the Evergreen runtime's entries
// (per machine and per user, and the folder that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names),
// loads the runtime's own client library and has it create the environment, with options
// the program makes itself.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/win32/com_win32.h"
#include "shell/win32/webview2_api_win32.h"

namespace vl::shell::webview2 {

// The Evergreen runtime's client entry, under HKEY_LOCAL_MACHINE (in its 32-bit view, where the
// runtime's updater writes on 64-bit Windows) for an install per machine, under
// HKEY_CURRENT_USER for one per user. Its value "pv" is the installed version ("0.0.0.0" or
// nothing: not installed), "location" the folder that holds a folder per version.
inline constexpr wchar_t kRuntimeClientKey[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Microsoft's installer of the Evergreen runtime (its bootstrapper), for a user who lacks it.
inline constexpr char kRuntimeDownloadUrl[] = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
// The variable that names the folder of a runtime to use instead (a fixed version).
inline constexpr wchar_t kRuntimeFolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// Where to look for the runtime.
struct RuntimeSearch {
    HKEY machine_root = HKEY_LOCAL_MACHINE;
    REGSAM machine_view = KEY_WOW64_32KEY;
    HKEY user_root = HKEY_CURRENT_USER;
    // The folders that hold the versions when the entry names none:
    // %ProgramFiles(x86)%\Microsoft\EdgeWebView\Application and
    // %LOCALAPPDATA%\Microsoft\EdgeWebView\Application.
    std::filesystem::path machine_folder;
    std::filesystem::path user_folder;
    // The folder of WEBVIEW2_BROWSER_EXECUTABLE_FOLDER (empty: not set).
    std::filesystem::path override_folder;
};

// The system's places.
RuntimeSearch system_runtime_search();

// A runtime found.
struct Runtime {
    enum class Kind { Installed, FixedVersion };
    Kind kind = Kind::Installed;
    std::filesystem::path folder;  // the version's folder: msedgewebview2.exe and EBWebView
    std::string version;           // empty for a folder named by the variable
    std::string where;             // how it was found, for the log
};

// The client library inside a runtime's folder, for this process's architecture.
std::filesystem::path client_library_path(const std::filesystem::path& runtime_folder);

// The runtime to use: the variable's folder when it is set (and holds a client library),
// else the newest runtime installed per machine or per user whose client library is there.
// Nothing, with the reason, when there is none.
std::optional<Runtime> find_runtime(const RuntimeSearch& search, std::string& why);

// A scheme of the program's own, registered with the environment.
struct SchemeRegistration {
    std::wstring scheme;
    bool treat_as_secure = true;
    bool has_authority = true;
    // Origins whose requests carrying an Origin header (fetch, XMLHttpRequest) may reach the
    // scheme; pages of the scheme itself always can.
    std::vector<std::wstring> allowed_origins;
};

// The runtime version the shell is written for: one that has every interface it uses (the
// custom schemes, the profile's clearing of browsing data). The environment's options tell
// the runtime.
inline constexpr wchar_t kTargetRuntimeVersion[] = L"110.0.1587.40";

// The environment's options, an object of ours that the runtime reads: the custom schemes
// and the runtime version the program is written for.
com::Ptr<ICoreWebView2EnvironmentOptions> make_environment_options(
    std::vector<SchemeRegistration> schemes);

// A runtime's client library, loaded.
class RuntimeClient {
  public:
    // Loads the runtime's client library; null with the reason when it cannot be used.
    static std::unique_ptr<RuntimeClient> load(const Runtime& runtime, std::string& error);
    // The library stays loaded: the environment's objects run its code until the process
    // ends.
    ~RuntimeClient() = default;
    RuntimeClient(const RuntimeClient&) = delete;
    RuntimeClient& operator=(const RuntimeClient&) = delete;

    // Starts making the environment; `handler` gets it (or the failure) on this thread's
    // message loop.
    HRESULT create_environment(
        const std::wstring& user_data_folder, IUnknown* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

    const Runtime& runtime() const { return runtime_; }

  private:
    RuntimeClient(Runtime runtime, HMODULE library, CreateEnvironmentFunction create)
        : runtime_(std::move(runtime)), library_(library), create_(create) {}

    Runtime runtime_;
    HMODULE library_ = nullptr;
    CreateEnvironmentFunction create_ = nullptr;
};

}  // namespace vl::shell::webview2
