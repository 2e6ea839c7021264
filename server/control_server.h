#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "privacy/state.h"
#include "server/listener.h"
#include "server/settings.h"

namespace vl::server {

// The router as the listener's handler.
Handler make_router(std::shared_ptr<privacy::AppState> state, Settings settings);

// The control server's thread body. Binds the settings' address and logs
// "HTTP server on <host>:<port>", tells on_listening (if given) the bound port, and serves
// for the life of the process; when binding fails it logs "Failed to bind :<port>" and
// returns.
void run_control_server(std::shared_ptr<privacy::AppState> state, const Settings& settings,
                        const std::function<void(std::uint16_t port)>& on_listening = {});

// The control server on a thread of its own, logging as run_control_server() does; nullptr
// when binding fails. Stopping it (stop() or destruction) stops accepting, drops the
// connections still being read and waits for the requests being run.
std::unique_ptr<ControlServer> start_control_server(std::shared_ptr<privacy::AppState> state,
                                                    const Settings& settings);

}  // namespace vl::server
