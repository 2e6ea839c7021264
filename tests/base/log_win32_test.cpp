// The diagnostic files' Windows protections.
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/log.h"
#include "base/owner_only_win32.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

class LogFileTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::ScopedEnv tmpdir{test::kTempDirVariable, dir.path().string()};
};

std::vector<unsigned char> own_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    ::CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(::GetLengthSid(sid));
    ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

// What the log files are created with: the Windows form of mode 0600, an access list with
// one entry, for the current user, not inherited from the directory. (Wine keeps a file's
// access list only as Unix mode bits, so the files themselves are checked on Windows alone.)
TEST(OwnerOnlySecurity, GrantsTheCurrentUserAlone) {
    win32::OwnerOnlySecurity security;
    ASSERT_TRUE(security.valid());
    ASSERT_NE(security.attributes(), nullptr);
    EXPECT_EQ(security.attributes()->lpSecurityDescriptor, &security.descriptor());
    EXPECT_FALSE(security.attributes()->bInheritHandle);

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(
        const_cast<SECURITY_DESCRIPTOR*>(&security.descriptor()), &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    EXPECT_NE(control & SE_DACL_PRESENT, 0);

    const PACL acl = security.acl();
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, 0, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), 0);
    std::vector<unsigned char> sid = own_sid();
    EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid.data()));
}

// A directory where a log file should be is left alone, and the line is lost quietly.
TEST_F(LogFileTest, AnythingButAPlainFileIsNotWritten) {
    std::filesystem::create_directories(dir / kServerLogName);
    append_log("nowhere");
    EXPECT_TRUE(std::filesystem::is_directory(dir / kServerLogName));
    EXPECT_TRUE(std::filesystem::is_empty(dir / kServerLogName));
}

}  // namespace
}  // namespace vl
