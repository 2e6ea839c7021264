#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace vl::win32 {

// A copy of the SID of the user that a process runs as; empty when it cannot be read.
inline std::vector<unsigned char> process_user_sid(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read =
        size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!read) {
        return {};
    }
    const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> sid(::GetLengthSid(user));
    if (!::CopySid(static_cast<DWORD>(sid.size()), sid.data(), user)) {
        return {};
    }
    return sid;
}

// Security attributes for creating a file that the current user alone may use: an access
// list with one entry, for that user, inherited from nowhere (the Windows form of mode
// 0600).
class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // False when the current user or the access list could not be had.
    bool valid() const { return valid_; }
    SECURITY_ATTRIBUTES* attributes() { return valid_ ? &attributes_ : nullptr; }
    const SECURITY_DESCRIPTOR& descriptor() const { return descriptor_; }
    PACL acl() const { return acl_.get(); }

  private:
    struct LocalFreer {
        void operator()(void* memory) const noexcept { ::LocalFree(memory); }
    };

    std::vector<unsigned char> sid_;
    std::unique_ptr<ACL, LocalFreer> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool valid_ = false;
};

}  // namespace vl::win32
