#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "privacy/state.h"
#include "server/listener.h"
#include "server/settings.h"

namespace vl::server {

// A listener serving on a thread of its own, for tests and tools.
class ControlServer {
  public:
    ControlServer(Handler handler, Settings settings);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Binds and starts serving; false when binding fails.
    bool start();
    std::uint16_t port() const;
    // Stops serving and waits for the serving thread; also done on destruction.
    void stop();
    // Replaces the origins whose pages may call; callable from any thread.
    void set_allowed_origins(std::vector<Origin> origins) {
        listener_.set_allowed_origins(std::move(origins));
    }

  private:
    HttpListener listener_;
    std::thread thread_;
};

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
