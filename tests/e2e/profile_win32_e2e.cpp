// The build profile of the Windows end-to-end test program: the released program with
// windows that hold no web view, since no web engine runs where these tests run (wine).
// With VANTORIC_E2E_ANSWERS set to a file, the program asks a question over its window
// once it is ready and again after each answer, and appends each answer to that file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/identity.h"
#include "app/program.h"
#include "shell/shell.h"

namespace vl::app {
namespace {

void ask_again(shell::Shell& shell, std::filesystem::path answers) {
    shell::Question question{"Allow this page to use your microphone?", "https://example.test",
                             "Allow", "Deny"};
    shell.ask(kMainWindowLabel, std::move(question),
              [&shell, answers](std::optional<bool> accepted) {
                  std::ofstream(answers, std::ios::app) << (!accepted   ? "closed"
                                                            : *accepted ? "accepted"
                                                                        : "rejected")
                                                        << '\n';
                  ask_again(shell, answers);
              });
}

}  // namespace

Profile build_profile() {
    Profile profile = release_profile();
    profile.web_content = false;
    if (const char* answers = std::getenv("VANTORIC_E2E_ANSWERS")) {
        profile.on_ready = [answers = std::filesystem::path(answers)](shell::Shell& shell) {
            ask_again(shell, answers);
        };
    }
    return profile;
}

}  // namespace vl::app
