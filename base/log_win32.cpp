// Windows backend of the diagnostic files.
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/owner_only_win32.h"

namespace vl::win32 {

OwnerOnlySecurity::OwnerOnlySecurity() : sid_(process_user_sid(::GetCurrentProcess())) {
    if (sid_.empty()) {
        return;
    }
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid_.data());
    PACL acl = nullptr;
    if (::SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS) {
        return;
    }
    acl_.reset(acl);
    if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_.get(), FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return;
    }
    attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, FALSE};
    valid_ = true;
}

}  // namespace vl::win32

namespace vl::platform {
namespace {

constexpr int kOpenAttempts = 20;

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Opens a log file for writing, created when missing with an access list that names the
// current user alone (the Windows form of mode 0600), and shared so that other programs may
// read, write or delete it meanwhile. A link or other reparse point is never followed into
// and never written: only a plain file of the directory is accepted.
UniqueHandle open_own_file(const std::filesystem::path& path, DWORD access) {
    // Built once: its access list stays the same for the life of the process.
    static win32::OwnerOnlySecurity security;
    if (!security.valid()) {
        return nullptr;
    }
    // Another writer creating the file at the same instant can make an open fail for a
    // moment; a missing directory cannot be helped.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        file = ::CreateFileW(path.c_str(), access,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             security.attributes(), OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const DWORD error = ::GetLastError();
        if (file != INVALID_HANDLE_VALUE || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME) {
            break;
        }
        ::Sleep(1);
    }
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    UniqueHandle handle(file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return nullptr;
    }
    return handle;
}

bool write_all(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

using GetTempPath2WFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

}  // namespace

std::filesystem::path temp_directory() {
    // GetTempPath2W (newer systems) gives SYSTEM its own directory; elsewhere it is the same
    // as GetTempPathW.
    static const auto get_temp_path2 =
        reinterpret_cast<GetTempPath2WFunction>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 1, buffer)
                                                   : ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        throw std::filesystem::filesystem_error(
            "no temporary directory",
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
    return std::filesystem::path(std::wstring(buffer, length));
}

bool append_file(const std::filesystem::path& path, std::string_view data) noexcept {
    // Appending access alone: every write lands at the end of the file as one piece.
    try {
        // Appends of this process go one at a time: not every file system appends atomically
        // (network shares and wine's emulation do not), and a line must never overwrite another.
        static std::mutex appending;
        const std::lock_guard lock(appending);
        const UniqueHandle file = open_own_file(path, FILE_APPEND_DATA | SYNCHRONIZE);
        return file && write_all(file.get(), data);
    } catch (...) {
        return false;
    }
}

bool replace_file(const std::filesystem::path& path, std::string_view data) noexcept {
    try {
        const UniqueHandle file = open_own_file(path, GENERIC_WRITE);
        return file && ::SetEndOfFile(file.get()) && write_all(file.get(), data);
    } catch (...) {
        return false;
    }
}

}  // namespace vl::platform
