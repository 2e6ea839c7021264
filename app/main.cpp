// Vantoric Lab: the desktop program.
#include <iostream>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "app/program.h"
#include "base/console.h"
#include "base/fatal.h"
#include "base/log.h"

int main(int argc, char** argv) {
    // --help, --version and a bad command line are answered before anything starts: no
    // window, no control server, no file touched, no display needed.
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty()) {
        vl::attach_parent_console();  // what the answer prints reaches a command prompt
    }
    if (const auto status =
            vl::app::answer_command_line(vl::app::parse_options(args), std::cout, std::cerr)) {
        return *status;
    }
    vl::install_crash_hook();
    return vl::run_main_body([] { return vl::app::run_program(vl::app::build_profile()); });
}
