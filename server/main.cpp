// vantoric-control-server: the control server on its own, with the program's settings.
//
//   vantoric-control-server [--port N] [--program-dir DIR]
//
// --port (0 picks a free port) and --program-dir (where the model runtime looks for the
// model server, and for a model before the user's data folder) are for tests. Once listening, the
// bound port is printed on standard output, alone on one line.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/fatal.h"
#include "app/log.h"
#include "privacy/state.h"
#include "server/control_server.h"
#include "server/settings.h"

namespace {

int usage(const char* message) {
    std::fprintf(stderr, "vantoric-control-server: %s\n", message);
    std::fprintf(stderr, "usage: vantoric-control-server [--port N] [--program-dir DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vl::install_crash_hook();
    vl::server::Settings settings = vl::server::default_settings();
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc || (option != "--port" && option != "--program-dir")) {
            return usage(i + 1 >= argc && (option == "--port" || option == "--program-dir")
                             ? "missing value"
                             : "unknown option");
        }
        const std::string_view value = argv[++i];
        if (option == "--port") {
            unsigned port = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc() || end != value.data() + value.size() || port > 65535) {
                return usage("--port takes a number from 0 to 65535");
            }
            settings.port = static_cast<std::uint16_t>(port);
        } else {
            settings.model.program_dir = value;
        }
    }
    return vl::run_main_body([&] {
        vl::server::run_control_server(std::make_shared<vl::privacy::AppState>(), settings,
                                       [](std::uint16_t port) {
                                           std::printf("%u\n", static_cast<unsigned>(port));
                                           std::fflush(stdout);
                                       });
        std::fprintf(stderr, "vantoric-control-server: cannot listen on %s:%u\n",
                     settings.host.c_str(), static_cast<unsigned>(settings.port));
        return 1;
    });
}
