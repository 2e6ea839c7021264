#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace vl::win32 {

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
