// Windows backend of the diagnostic files.
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <memory>
#include <string>
#include <vector>

#include "app/log.h"

namespace vl::platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

// The current user's SID (a copy), or empty when it cannot be read.
std::vector<unsigned char> current_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return {};
    }
    const UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = ::GetLengthSid(user->User.Sid);
    std::vector<unsigned char> sid(length);
    if (!::CopySid(length, sid.data(), user->User.Sid)) {
        return {};
    }
    return sid;
}

// Opens a log file for writing, created when missing with an access list that names the
// current user alone (the Windows form of mode 0600), and shared so that other programs may
// read, write or delete it meanwhile. A link or other reparse point is never followed into
// and never written: only a plain file of the directory is accepted.
UniqueHandle open_own_file(const std::filesystem::path& path, DWORD access) {
    std::vector<unsigned char> sid = current_user_sid();
    if (sid.empty()) {
        return nullptr;
    }
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    PACL raw_acl = nullptr;
    if (::SetEntriesInAclW(1, &entry, nullptr, &raw_acl) != ERROR_SUCCESS) {
        return nullptr;
    }
    const std::unique_ptr<ACL, LocalFreer> acl(raw_acl);
    SECURITY_DESCRIPTOR descriptor;
    if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl.get(), FALSE)) {
        return nullptr;
    }
    // Not inherited from the directory either.
    ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};

    HANDLE file = ::CreateFileW(
        path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
