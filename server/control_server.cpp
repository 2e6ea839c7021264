/*
 * Puts the request router behind an HTTP listener, served either on the caller's thread
 * (run_control_server) or on a thread owned by ControlServer. Both paths bind before serving and
 * log the outcome, so a failed bind leaves only a log line. make_router holds the application
 * state through a shared_ptr, so the state lives as long as any copy of the handler.
 */
#include "server/control_server.h"

#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/log.h"
#include "server/router.h"

namespace vl::server {

Handler make_router(std::shared_ptr<privacy::AppState> state, Settings settings) {
    // The lambda owns a share of the state and its own settings, so the handler does not depend on
    // the caller's objects.
    return [state = std::move(state), settings = std::move(settings)](const Request& request) {
        return route_request(request, *state, settings);
    };
}

void run_control_server(std::shared_ptr<privacy::AppState> state, const Settings& settings,
                        const std::function<void(std::uint16_t port)>& on_listening) {
    HttpListener listener(settings, make_router(std::move(state), settings));
    if (!listener.bind()) {
        append_log("Failed to bind :" + std::to_string(settings.port));
        return;
    }
    append_log("HTTP server on " + settings.host + ":" + std::to_string(listener.port()));
    if (on_listening) {
        on_listening(listener.port());
    }
    listener.serve();
}

std::unique_ptr<ControlServer> start_control_server(std::shared_ptr<privacy::AppState> state,
                                                    const Settings& settings) {
    // The settings are copied twice: once into the router and once into the listener.
    auto server =
        std::make_unique<ControlServer>(make_router(std::move(state), settings), settings);
    if (!server->start()) {
        append_log("Failed to bind :" + std::to_string(settings.port));
        return nullptr;
    }
    append_log("HTTP server on " + settings.host + ":" + std::to_string(server->port()));
    return server;
}

ControlServer::ControlServer(Handler handler, Settings settings)
    : listener_(std::move(settings), std::move(handler)) {}

ControlServer::~ControlServer() {
    stop();
}

bool ControlServer::start() {
    // A second start while the thread runs is refused. Binding happens before the thread exists,
    // so a failed bind reaches the caller directly.
    if (thread_.joinable() || !listener_.bind()) {
        return false;
    }
    // The thread captures this, so stop() in the destructor must join it before the members go
    // away.
    thread_ = std::thread([this] { run_thread_body([this] { listener_.serve(); }); });
    return true;
}

std::uint16_t ControlServer::port() const {
    return listener_.port();
}

void ControlServer::stop() {
    // The listener is told to stop before the join, which then waits for the serving thread to
    // finish. The joinable check makes a second stop() skip the join.
    listener_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace vl::server
