// Windows backend of the user's files.
#include <windows.h>

#include <algorithm>
#include <random>
#include <system_error>

#include "base/files.h"
#include "base/owner_only_win32.h"

namespace vl {
namespace {

// Reads GetLastError, so it must run before any other Windows call can reset that value. The text
// comes from the system's message table.
std::string why(const std::string& what) {
    return what + ": " + std::system_category().message(static_cast<int>(::GetLastError()));
}

}  // namespace

std::optional<std::string> replace_file_atomically(const std::filesystem::path& file,
                                                   std::string_view data) {
    // Both the folder and the temporary file are created with these owner-only attributes. If they
    // cannot be built, the function stops before touching anything.
    win32::OwnerOnlySecurity security;
    if (!security.valid()) {
        return std::string("cannot make an access list for the current user");
    }
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        // The parents are made by create_directories with inherited permissions, and its errors
        // are ignored. Only the last folder gets the owner-only access list, and a folder that
        // already exists is accepted.
        std::filesystem::create_directories(folder.parent_path(), error);
        if (!::CreateDirectoryW(folder.c_str(), security.attributes()) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return why("cannot make the folder " + folder.string());
        }
    }
    std::random_device random;
    std::filesystem::path temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // CREATE_NEW fails when the name exists, so up to 16 random names such as "cfg.json.12345.tmp"
    // are tried. If all of them fail, the last error is reported.
    for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder / (file.filename().wstring() + L"." + std::to_wstring(random()) + L".tmp");
        handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return why("cannot make a file in " + folder.string());
    }
    std::optional<std::string> failure;
    std::string_view rest = data;
    // WriteFile takes a DWORD size, so the data goes out in pieces of at most 1 << 20 bytes. The
    // loop stops at the first failure.
    while (!rest.empty() && !failure) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 20));
        if (!::WriteFile(handle, rest.data(), chunk, &written, nullptr)) {
            failure = why("cannot write " + temp.string());
        }
        rest.remove_prefix(written);
    }
    if (!failure && !::FlushFileBuffers(handle)) {
        failure = why("cannot flush " + temp.string());
    }
    ::CloseHandle(handle);
    // The handle was already closed, because it was opened without sharing.
    // MOVEFILE_REPLACE_EXISTING overwrites the target, and MOVEFILE_WRITE_THROUGH returns only
    // once the move is on disk.
    if (!failure && !::MoveFileExW(temp.c_str(), file.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = why("cannot put the new file in place of " + file.string());
    }
    // On failure the temporary file is deleted and the target keeps its old content.
    if (failure) {
        ::DeleteFileW(temp.c_str());
    }
    return failure;
}

}  // namespace vl
