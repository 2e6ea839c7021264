// Stand-in for the WebView2 runtime's client library (EmbeddedBrowserWebView.dll in the
// EBWebView folder of a runtime's folder), where no runtime can run. Its entry
// reads what the loader gives it as the runtime does — the options through their
// interfaces, the custom schemes among them — writes that to "client-call.json" beside the
// library, and answers that no environment can be made here.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text_win32.h"
#include "shell/win32/webview2_api_win32.h"

namespace {

using namespace vl::shell::webview2;
using nlohmann::json;
using vl::win32::to_utf8;

// Passing one of this library's own functions with FROM_ADDRESS gets the module holding that code,
// not the host program; UNCHANGED_REFCOUNT means no FreeLibrary is owed.
std::filesystem::path own_folder() {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&own_folder), &self);
    // 32768 wide characters fits the longest extended-length Windows path, and the resize trims to
    // the length returned, which excludes the terminator.
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

// Takes ownership of a COM-allocated string: converts it to UTF-8, giving "" for null, then frees
// it.
std::string taken(LPWSTR text) {
    std::string result = text != nullptr ? to_utf8(text) : "";
    ::CoTaskMemFree(text);
    return result;
}

// Returns an empty object when no options are given or they lack the base interface. The "schemes"
// member appears only when the options also support the fourth interface, so its absence and an
// empty array differ.
json read_options(IUnknown* unknown) {
    json read = json::object();
    ICoreWebView2EnvironmentOptions* options = nullptr;
    if (unknown == nullptr || FAILED(unknown->QueryInterface(kIidEnvironmentOptions,
                                                             reinterpret_cast<void**>(&options)))) {
        return read;
    }
    LPWSTR text = nullptr;
    // Each getter hands over a CoTaskMem string, which taken frees after converting it.
    options->get_TargetCompatibleBrowserVersion(&text);
    read["target_version"] = taken(text);
    options->get_AdditionalBrowserArguments(&text);
    read["arguments"] = taken(text);
    options->Release();

    ICoreWebView2EnvironmentOptions4* options4 = nullptr;
    if (FAILED(unknown->QueryInterface(kIidEnvironmentOptions4,
                                       reinterpret_cast<void**>(&options4)))) {
        return read;
    }
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
    // The callee allocates the array; the loop frees each origin string, releases each
    // registration, and the array is freed afterwards.
    options4->GetCustomSchemeRegistrations(&count, &schemes);
    read["schemes"] = json::array();
    for (UINT32 i = 0; i < count; ++i) {
        json scheme;
        schemes[i]->get_SchemeName(&text);
        scheme["name"] = taken(text);
        BOOL flag = FALSE;
        schemes[i]->get_TreatAsSecure(&flag);
        // Any nonzero BOOL counts as true, not only TRUE.
        scheme["secure"] = flag != FALSE;
        schemes[i]->get_HasAuthorityComponent(&flag);
        scheme["authority"] = flag != FALSE;
        UINT32 origins_count = 0;
        LPWSTR* origins = nullptr;
        schemes[i]->GetAllowedOrigins(&origins_count, &origins);
        scheme["origins"] = json::array();
        for (UINT32 j = 0; j < origins_count; ++j) {
            scheme["origins"].push_back(taken(origins[j]));
        }
        ::CoTaskMemFree(origins);
        schemes[i]->Release();
        read["schemes"].push_back(scheme);
    }
    ::CoTaskMemFree(schemes);
    options4->Release();
    return read;
}

}  // namespace

// Records every argument to client-call.json, then reports failure through the handler,
// ERROR_NOT_SUPPORTED as an HRESULT with no environment, while the call itself returns S_OK.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    json call;
    call["check_running_instance"] = check_running_instance;
    call["runtime_type"] = runtime_type;
    call["user_data_folder"] = user_data_folder != nullptr ? to_utf8(user_data_folder) : "";
    call["options"] = read_options(options);
    // The record is written beside the library, so each runtime folder the loader used keeps its
    // own record.
    std::ofstream(own_folder() / "client-call.json", std::ios::binary) << call.dump();
    // The handler is called only when one is given, and then at once, before the function returns.
    if (handler != nullptr) {
        handler->Invoke(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), nullptr);
    }
    return S_OK;
}
