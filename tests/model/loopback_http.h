#pragma once

// A small HTTP/1.1 server on the loopback interface for tests: one thread per connection,
// one request per connection, handlers that write raw answers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/platform.h"

namespace vl::test {

struct HttpRequest {
    std::string method;
    std::string path;
    std::string head;  // request line and header lines
    std::string body;
};

// Reads one request (head and Content-Length body); false when the peer sent none.
bool read_request(SocketHandle fd, HttpRequest& request);
// Writes all of `data`; false when the peer is gone.
bool write_all(SocketHandle fd, std::string_view data);
// A whole answer with Content-Length and "Connection: close".
std::string http_answer(int status, std::string_view body, std::string_view extra_headers = {});

class LoopbackServer {
  public:
    // Called on the connection's own thread; writes the answer (or not) to fd.
    using Handler = std::function<void(SocketHandle fd, const HttpRequest& request)>;

    // Listens on 127.0.0.1:port (0: an ephemeral port).
    explicit LoopbackServer(Handler handler, int port = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path) const;
    int requests() const { return requests_.load(); }

  private:
    void accept_loop();

    Handler handler_;
    SocketHandle listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex threads_mutex_;
    std::vector<Connection> connections_;
    std::thread acceptor_;
};

// A one-shot latch with bounded waits, for holding a handler at a chosen point.
class Gate {
  public:
    void open();
    // True when opened within the limit.
    bool wait(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

}  // namespace vl::test
