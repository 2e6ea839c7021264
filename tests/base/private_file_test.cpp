// Files for the user's eyes only: created exclusively, or replaced whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/private_file.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

// Writing without replace creates the file only if nothing is at the path. A second such write
// fails, sets existed, gives a message and leaves "first" in place.
TEST(PrivateFile, IsCreatedOnlyWhereNothingIsAndReplacedOnlyWhenAsked) {
    test::TempDir dir;
    const auto path = dir / "map.json";
    EXPECT_TRUE(write_private_file(path, "first", false).ok);
    EXPECT_EQ(test::read_file(path), "first");

    const PrivateFileResult again = write_private_file(path, "second", false);
    EXPECT_FALSE(again.ok);
    EXPECT_TRUE(again.existed);
    EXPECT_NE(again.error, "");
    EXPECT_EQ(test::read_file(path), "first");

    // With replace set, the old contents are swapped out whole. Exactly one entry in the directory
    // shows that no helper file is left beside the target.
    EXPECT_TRUE(write_private_file(path, "third", true).ok);
    EXPECT_EQ(test::read_file(path), "third");
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    // A missing parent folder fails in both modes. Here existed stays false, which tells this
    // failure apart from a collision.
    for (const bool replace : {false, true}) {
        const PrivateFileResult missing = write_private_file(dir / "no" / "map.json", "x", replace);
        EXPECT_FALSE(missing.ok);
        EXPECT_FALSE(missing.existed);
        EXPECT_NE(missing.error, "");
    }
}

}  // namespace
}  // namespace vl
