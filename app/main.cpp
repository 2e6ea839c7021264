// Vantoric Lab: the desktop program.
#include "base/fatal.h"
#include "base/log.h"
#include "app/program.h"

int main() {
    vl::install_crash_hook();
    return vl::run_main_body([] { return vl::app::run_program(vl::app::build_profile()); });
}
