#include <windows.h>
// After windows.h:
#include <cstdio>

#include "base/console.h"
#include "base/text_win32.h"

namespace vl {
namespace {

bool leads_somewhere(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console() {
    const bool output = leads_somewhere(STD_OUTPUT_HANDLE);
    const bool error = leads_somewhere(STD_ERROR_HANDLE);
    if ((output && error) || !::AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    // The C streams (and the C++ ones, which write through them) follow the console.
    if (!output) {
        std::freopen("CONOUT$", "w", stdout);
    }
    if (!error) {
        std::freopen("CONOUT$", "w", stderr);
    }
}

void show_fatal_error(std::string_view title, std::string_view text) {
    ::MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace vl
