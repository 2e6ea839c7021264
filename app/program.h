#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/offline.h"
#include "app/options.h"
#include "app/user_settings.h"
#include "model/runtime.h"
#include "server/settings.h"
#include "shell/shell.h"

// The program's start-up sequence and its setup step: control server, shell, main window,
// tray, and the handlers that tie them together.
namespace vl::app {

// What differs between builds of the program: the release build takes the build settings and
// the runtime's defaults; test builds point them at local stand-ins.
struct Profile {
    Origin ai_origin;     // from the build or the user
    Origin build_origin;  // the build's own (the first-run page offers it first)
    // The shell runs the privacy overlay at the end of the AI origin's top-level documents.
    bool inject_overlay = false;
    // Privacy mode is on when the program starts.
    bool privacy_at_start = false;
    // The user's settings file (nothing when the configuration folder cannot be found), where
    // the addresses in clear are kept, and whether it is yet to be written: the window then
    // opens on the first-run page.
    std::optional<std::filesystem::path> settings_file;
    bool first_run = false;
    // The AI origin's addresses in clear (from the settings file).
    std::vector<std::string> clear_addresses;
    // The limit on the AI web application's server to begin answering a page.
    std::chrono::milliseconds load_timeout = kPageLoadTimeout;
    server::Settings server;
    model::Settings model;
    std::vector<shell::TrustedCertificate> trusted_certificates;
    // Runs at the end of the setup step (test builds).
    std::function<void(shell::Shell&)> on_ready;
    // False: no web view in the windows (test builds where no web engine runs).
    bool web_content = true;
};

// The release profile: the build's AI origin and the default settings of the control server
// and the model runtime. Fatal when the build's AI origin is not an https origin.
Profile release_profile();

// The shell's own origin, where the program's built-in pages are served.
const Origin& asset_origin();

// Makes `origin` the profile's AI origin: the control server lets its pages in, besides the
// program's own.
void set_ai_origin(Profile& profile, Origin origin);

// The profile of this executable (defined once per program).
Profile build_profile();

// Takes the user's choices over the build's: the settings file's, then the command line's.
// Everything that trusts the AI origin follows it (the control server's allowed origins too).
// The overlay is injected when the options ask for it, else as the settings file says, else
// when the AI origin is not the build's own (an application that does not load the overlay
// itself). The AI origin's addresses in clear come from the settings file. Without a settings
// file and without --ai-origin, the window opens on the first-run page.
void apply_user_settings(Profile& profile, const UserSettings& settings, const Options& options,
                         std::optional<std::filesystem::path> settings_file, bool file_exists);

// The start URL of the main window: the AI origin followed by "/"; fatal when the origin is
// not https.
std::string start_url(const Origin& ai_origin);

// Runs the program: builds the shell; when another instance of the program runs, asks it to
// show its window and ends the process with status 0; else starts the control server's thread
// and runs the shell's main loop with the setup step. After Quit it does not return: once the
// control server and the model download have ended (or a few seconds have passed), the process ends
// with the exit status (0), without running destructors or exit handlers. Fatal errors are raised
// as such. Expects the crash hook to be installed.
int run_program(Profile profile);

}  // namespace vl::app
