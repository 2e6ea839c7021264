// The build profile of the end-to-end test program: the AI origin is the tests' local https
// server, whose self-signed certificate this build accepts, the control server lets that
// origin in, the model downloads from the tests' loopback file server, the model server is
// their stand-in on loopback, and a driver on standard input lets the tests control the window.
// VANTORIC_E2E_LOAD_TIMEOUT_MS, when set, is the limit on the server to begin answering a page.
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/program.h"
#include "tests/e2e/driver.h"
#include "vantoric/build_config.h"
#include "vantoric/e2e/e2e_certificate.h"

namespace vl::app {

Profile build_profile() {
    Profile profile = release_profile();
    set_ai_origin(profile, Origin::of_url(VANTORIC_E2E_ORIGIN).value());
    profile.model.download_url = VANTORIC_E2E_MODEL_URL;
    profile.model.model_server_url = VANTORIC_E2E_MODEL_SERVER_URL;
    profile.server.model = profile.model;
    const std::string pem(e2e::certificate_pem());
    profile.trusted_certificates = {{"localhost", pem}, {"127.0.0.1", pem}};
    profile.on_ready = [](shell::Shell& shell) { e2e::start_driver(shell); };
    // The tests of a server that never answers wait for a shorter limit.
    if (const char* limit = std::getenv("VANTORIC_E2E_LOAD_TIMEOUT_MS")) {
        profile.load_timeout = std::chrono::milliseconds(std::atoi(limit));
    }
    return profile;
}

}  // namespace vl::app
