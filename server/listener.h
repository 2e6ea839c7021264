#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/http.h"
#include "server/settings.h"

namespace vl::server {

// Turns a request that passed every check into its answer. Runs on a worker thread; an
// exception ends that worker (reported through the crash hook) and its connection closes
// without an answer.
using Handler = std::function<Response(const Request&)>;

// The listener: one thread waits on every connection that is still being read or answered
// and checks each request; complete POST requests go to a bounded set of worker threads
// that run the handler and write the answer.
class HttpListener {
  public:
    HttpListener(Settings settings, Handler handler);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds the address of the settings; false (with bind_error()) when that fails.
    bool bind();
    const std::string& bind_error() const;
    // The bound port (the settings' port, or the one picked for port 0).
    std::uint16_t port() const;

    // Serves on the calling thread until stop(); then stops listening, closes the connections
    // it holds and waits for the requests being run to finish.
    void serve();
    // Asks serve() to return; callable from any thread.
    void stop() noexcept;
    // Replaces the origins whose pages may call (the settings' allowed_origins); callable
    // from any thread. Requests read after the call are judged by the new ones.
    void set_allowed_origins(std::vector<Origin> origins);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vl::server
