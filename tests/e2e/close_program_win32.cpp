// Asks a running program to end as an uninstaller does: finds its hidden host window by the
// window class given as the argument and sends it WM_CLOSE. Ends with 0 when the window took
// the message, 1 when there is no such window, 2 without an argument.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2) {
        return 2;
    }
    HWND window = ::FindWindowW(arguments[1], nullptr);
    ::LocalFree(arguments);
    if (window == nullptr) {
        return 1;
    }
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &result) != 0 ? 0
                                                                                               : 1;
}
