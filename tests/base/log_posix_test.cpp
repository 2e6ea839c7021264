// The diagnostic files' POSIX protections.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/log.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

class LogFileTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::ScopedEnv tmpdir{test::kTempDirVariable, dir.path().string()};
};

TEST_F(LogFileTest, DoesNotFollowSymbolicLinksInTheSharedDirectory) {
    // Another user of /tmp could plant a link to one of our files.
    const auto victim = dir / "victim.txt";
    test::write_file(victim, "precious\n");
    std::filesystem::create_symlink(victim, dir / kServerLogName);
    std::filesystem::create_symlink(victim, dir / kCrashLogName);
    append_log("injected");
    write_crash_report(std::source_location::current(), std::string("truncating?"));
    EXPECT_EQ(test::read_file(victim), "precious\n");
}

TEST_F(LogFileTest, NewLogFilesAreReadableByTheirOwnerOnly) {
    append_log("private");
    struct stat st {};
    ASSERT_EQ(::stat((dir / kServerLogName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace vl
