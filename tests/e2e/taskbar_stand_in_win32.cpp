// Stand-in for a taskbar that is not ready yet, as at logon: a window of the taskbar's class
// ("Shell_TrayWnd"), above the system's own, that refuses every notification-area request
// (Shell_NotifyIcon reaches the taskbar with WM_COPYDATA), counting them. When the file
// "start" appears in the folder given as its argument, it goes away — the system's taskbar
// takes the requests from then on — and announces a new taskbar as Explorer does, with the
// broadcast message "TaskbarCreated".
//
// Writes into that folder: "ready" once its window is there, "refused" (one line per refused
// request), "started" once the broadcast is sent.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::filesystem::path g_folder;

LRESULT CALLBACK taskbar_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        std::ofstream(g_folder / "refused", std::ios::app) << "refused\n";
        return FALSE;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc < 2) {
        return 2;
    }
    g_folder = argv[1];
    ::LocalFree(argv);

    WNDCLASSW taskbar{};
    taskbar.lpfnWndProc = taskbar_procedure;
    taskbar.hInstance = ::GetModuleHandleW(nullptr);
    taskbar.lpszClassName = L"Shell_TrayWnd";
    ::RegisterClassW(&taskbar);
    HWND window =
        ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"taskbar stand-in",
                          WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, taskbar.hInstance, nullptr);
    if (window == nullptr) {
        return 1;
    }
    std::ofstream(g_folder / "ready") << "ready\n";

    std::error_code ec;
    while (!std::filesystem::exists(g_folder / "start", ec)) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    ::DestroyWindow(window);
    ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    std::ofstream(g_folder / "started") << "started\n";
    return 0;
}
