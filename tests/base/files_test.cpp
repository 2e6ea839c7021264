/*
 * Checks replace_file_atomically, which returns nullopt on success and an error text otherwise. It
 * makes the missing folder, and each write fully replaces the last one, even with empty content.
 * Nothing else is left in the folder, and where modes are meaningful, the file and its folder give
 * group and others no access.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

std::size_t entries_in(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

TEST(ReplaceFileAtomically, WholeNewContentForTheUserAloneAndNothingBeside) {
    test::TempDir dir;
    const auto file = dir / "made" / "settings.json";
    ASSERT_EQ(replace_file_atomically(file, "first"), std::nullopt);
    ASSERT_EQ(replace_file_atomically(file, "second, longer"), std::nullopt);
    EXPECT_EQ(test::read_file(file), "second, longer");
    ASSERT_EQ(replace_file_atomically(file, ""), std::nullopt);
    EXPECT_EQ(test::read_file(file), "");
    EXPECT_EQ(entries_in(file.parent_path()), 1u);
    if (test::kFileModesTellOwnerOnly) {
        using std::filesystem::perms;
        const auto others = perms::group_all | perms::others_all;
        EXPECT_EQ(std::filesystem::status(file).permissions() & others, perms::none);
        EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & others, perms::none);
    }
}

TEST(ReplaceFileAtomically, AFailureLeavesWhatWasThere) {
    test::TempDir dir;
    // The name is taken by a folder with content: the new file cannot take its place.
    const auto taken = dir / "taken";
    // On failure, the error names the path, the folder's content is untouched, and no temporary
    // file remains beside it.
    test::write_file(taken / "inside", "kept");
    const auto error = replace_file_atomically(taken, "new");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(taken.string()), std::string::npos) << *error;
    EXPECT_EQ(test::read_file(taken / "inside"), "kept");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace vl
