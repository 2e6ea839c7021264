// Stand-in for the WebView2 loader (WebView2Loader.dll) on a machine without the WebView2
// runtime: both entry points the program uses report that no runtime is installed.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (version != nullptr) {
        *version = nullptr;
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*, void*) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}
