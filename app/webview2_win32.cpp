// The WebView2 engine of the Windows shell.
#include <windows.h>

#include "app/text_win32.h"
#include "app/webview_win32.h"
#include "model/process.h"

namespace vl::app::engine {
namespace {

// The loader library's name, looked for only in the program's folder.
constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

using GetVersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

template <typename F>
F loader_function(HMODULE loader, const char* name) {
    // GetProcAddress gives a generic FARPROC; it is converted through void* to the caller's
    // function type F and stays null when the export is missing.
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(loader, name)));
}

}  // namespace

std::unique_ptr<WebEngine> create_webview2_engine(EngineHost host, std::string& error) {
    (void)host;
    // The loader ships beside the program; it is never looked for anywhere else.
    const std::filesystem::path loader_path = model::platform::program_directory() / kLoaderName;
    // With an absolute path, LOAD_WITH_ALTERED_SEARCH_PATH makes the libraries the loader depends
    // on be searched from its own folder first.
    HMODULE loader = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) {
        error = "the WebView2 runtime cannot be used: its loader " +
                vl::win32::to_utf8(loader_path.wstring()) +
                " cannot be loaded: " + vl::win32::error_text(::GetLastError());
        return nullptr;
    }
    const auto get_version =
        loader_function<GetVersionFunction>(loader, "GetAvailableCoreWebView2BrowserVersionString");
    LPWSTR version = nullptr;
    // A null browser folder asks for the installed runtime's version; a missing export counts as
    // E_NOINTERFACE, so both cases report the runtime as not installed.
    const HRESULT found = get_version != nullptr ? get_version(nullptr, &version) : E_NOINTERFACE;
    if (FAILED(found) || version == nullptr) {
        error = "the WebView2 runtime is not installed";
        return nullptr;
    }
    ::CoTaskMemFree(version);
    error = "the WebView2 engine is not built in";
    return nullptr;
}

}  // namespace vl::app::engine
