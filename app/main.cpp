// Vantoric Lab: the desktop program.
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/identity.h"
#include "app/options.h"
#include "app/program.h"
#include "app/user_settings.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/printable.h"
#include "base/startup_trace.h"
#include "base/translation.h"
#include "privacy/own_rules.h"

int main(int argc, char** argv) {
    vl::startup_begin();
    // --help, --version and a bad command line are answered before anything starts: no
    // window, no control server, no file touched, no display needed.
    // Every text from here on is in the user's language.
    vl::use_user_language();
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty()) {
        vl::attach_parent_console();  // what the answer prints reaches a command prompt
    }
    const vl::app::ParsedOptions parsed = vl::app::parse_options(args);
    if (const auto status = vl::app::answer_command_line(parsed, std::cout, std::cerr)) {
        return *status;
    }
    vl::startup_mark("command line read");
    // A settings file that cannot be used is refused as a bad command line is, rather than
    // leaving the user at an AI web application they did not choose.
    vl::app::ReadSettings settings;
    const auto file = vl::app::user_settings_file();
    bool file_exists = false;
    if (file) {
        std::error_code error;
        file_exists = std::filesystem::exists(std::filesystem::symlink_status(*file, error));
        settings = vl::app::read_user_settings(*file);
    }
    if (!settings.error.empty()) {
        std::cerr << vl::app::kPackageName << ": " << settings.error << "\n" << std::flush;
        vl::show_fatal_error(vl::app::kProductName, std::string(vl::app::kProductName) +
                                                        " cannot start: the " + settings.error +
                                                        ".\n\nCorrect the file or remove it.");
        return 2;
    }
    for (const std::string& name : settings.unknown) {
        std::cerr << vl::app::kPackageName << ": "
                  << vl::fill(vl::tr("settings file: unknown setting \"{name}\" ignored"),
                              {{"name", vl::printable(name)}})
                  << "\n";
    }
    // The anonymisation takes the user's own terms and patterns from here on.
    vl::privacy::own_rules().replace(settings.settings.own_rules);
    vl::install_crash_hook();
    return vl::run_main_body([&] {
        vl::app::Profile profile = vl::app::build_profile();
        vl::app::apply_user_settings(profile, settings.settings, parsed.options, file, file_exists);
        vl::startup_mark(profile.first_run ? "settings read (first run)" : "settings read");
        return vl::app::run_program(std::move(profile));
    });
}
