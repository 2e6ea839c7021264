// The program's folder and the user's folders.
#include "base/paths.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

// weakly_canonical resolves both sides, so two spellings of the same folder, such as one through a
// symbolic link or with "..", still compare equal.
TEST(Paths, ProgramDirectoryHoldsTheRunningProgram) {
    EXPECT_EQ(std::filesystem::weakly_canonical(program_directory()),
              std::filesystem::weakly_canonical(test::executable_path().parent_path()));
}

// Each entry ties an environment variable to the function that finds its folder. It also holds the
// path under $HOME that the function falls back to on XDG platforms.
struct Folder {
    const char* variable;
    const char* in_home;  // below $HOME when the variable cannot be used (XDG)
    std::function<std::optional<std::filesystem::path>()> find;
};

const Folder kFolders[] = {
    {test::kDataHomeVariable, ".local/share", user_data_directory},
    {test::kConfigHomeVariable, ".config", user_config_directory},
};

TEST(Paths, UserFoldersFollowTheirVariableOnlyWhenItIsAnAbsolutePath) {
    const test::TempDir dir;
    // The same rules are checked for each folder in turn. SCOPED_TRACE names the variable in any
    // failure.
    for (const Folder& folder : kFolders) {
        SCOPED_TRACE(folder.variable);
        {
            test::ScopedEnv absolute(folder.variable, dir.path().string());
            EXPECT_EQ(folder.find(), dir.path());
        }
        // A relative value must not be returned as it stands. Whatever is found instead has to be
        // absolute.
        test::ScopedEnv relative(folder.variable, "relative");
        const auto found = folder.find();
        if (found) {
            EXPECT_TRUE(found->is_absolute()) << *found;
        }
        // Where kDataHomeFromXdg is false the folder comes from the system's known folder, so the
        // $HOME fallbacks below do not apply.
        if (!test::kDataHomeFromXdg) {
            continue;  // the known folder
        }
        {
            // The variable is still "relative" here, so the result has to come from $HOME joined
            // with in_home.
            test::ScopedEnv home("HOME", "/home/u");
            EXPECT_EQ(folder.find(), std::filesystem::path("/home/u") / folder.in_home);
        }
        // With an empty HOME there is nothing absolute to build from, so no folder is returned.
        test::ScopedEnv no_home("HOME", "");
        EXPECT_EQ(folder.find(), std::nullopt);
    }
}

}  // namespace
}  // namespace vl
