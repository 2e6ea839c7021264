// Windows backend of files for the user's eyes only.
#include <windows.h>

#include <string>

#include "base/owner_only_win32.h"
#include "base/private_file.h"
#include "base/text_win32.h"

namespace vl {
namespace {

// Creates the file, which must not exist, with an access list of the current user alone.
HANDLE create_new(const std::filesystem::path& path) {
    // Built once, on the first call, and shared by every later call; when the user's SID or the
    // access list could not be had, each creation fails with access denied.
    static win32::OwnerOnlySecurity security;
    if (!security.valid()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

PrivateFileResult finish(HANDLE file, const std::filesystem::path& path, std::string_view data) {
    bool written = true;
    while (written && !data.empty()) {
        // WriteFile takes a DWORD count, so data goes out in chunks of at most 0x40000000 bytes; a
        // write reporting zero bytes ends the loop as a failure.
        const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
        DWORD done = 0;
        written = ::WriteFile(file, data.data(), chunk, &done, nullptr) && done != 0;
        data.remove_prefix(done);
    }
    // Taken before CloseHandle, which may set a new last error.
    const DWORD error = ::GetLastError();
    const bool closed = ::CloseHandle(file);
    if (written && closed) {
        return {true, false, {}};
    }
    ::DeleteFileW(path.c_str());
    return {false, false, win32::error_text(written ? ::GetLastError() : error)};
}

}  // namespace

PrivateFileResult write_private_file(const std::filesystem::path& path, std::string_view data,
                                     bool replace) {
    if (!replace) {
        const HANDLE file = create_new(path);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            return {false, error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS,
                    win32::error_text(error)};
        }
        return finish(file, path, data);
    }
    std::filesystem::path temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Each name is the path plus the process ID and the tick count, as "path.1234-56789". A name
    // already taken moves on to the next tick value, up to 100 tries, while any other error stops
    // at once.
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = path;
        temporary += L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                     std::to_wstring(::GetTickCount() + attempt);
        file = create_new(temporary);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        return {false, false, win32::error_text(::GetLastError())};
    }
    PrivateFileResult result = finish(file, temporary, data);
    // The finished temporary replaces whatever is at the path; write-through makes the call return
    // only once the move is on the disk.
    if (result.ok && !::MoveFileExW(temporary.c_str(), path.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        result = {false, false, win32::error_text(::GetLastError())};
        ::DeleteFileW(temporary.c_str());
    }
    return result;
}

}  // namespace vl
