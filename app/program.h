#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "model/runtime.h"
#include "server/settings.h"

// The program's start-up sequence and its setup step: control server, shell, main window,
// tray, and the handlers that tie them together.
namespace vl::app {

// What differs between builds of the program: the release build takes the build settings and
// the runtime's defaults; test builds point them at local stand-ins.
struct Profile {
    std::string ai_origin;  // "https://host[:port]", from the build
    server::Settings server;
    model::Settings model;
    std::vector<TrustedCertificate> trusted_certificates;
    // Runs at the end of the setup step (test builds).
    std::function<void(Shell&)> on_ready;
    // False: no web view in the windows (test builds where no web engine runs).
    bool web_content = true;
};

// The release profile: the build's AI origin and the default settings of the control server
// and the model runtime.
Profile release_profile();

// The profile of this executable (defined once per program).
Profile build_profile();

// The start URL of the main window: the AI origin followed by "/"; fatal when the origin is
// not "https://" and a host.
std::string start_url(std::string_view ai_origin);

// Runs the program: starts the control server's thread, builds the shell and runs its main
// loop with the setup step. After Quit it does not return: once the control server and the
// model download have ended (or a few seconds have passed), the process ends with the exit
// status (0), without running destructors or exit handlers. Fatal errors are raised as
// such. Expects the crash hook to be installed.
int run_program(Profile profile);

}  // namespace vl::app
