#pragma once

// The few socket operations the control server needs, over the platform's socket API
// (socket_<platform>.cpp). Every socket made here is non-blocking and not inherited by
// child processes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vl::server::net {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// An owned socket; closed when destroyed.
class Socket {
  public:
    Socket() = default;
    explicit Socket(Handle handle) noexcept : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalidHandle; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    Handle handle() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != kInvalidHandle; }
    void close() noexcept;

  private:
    Handle handle_ = kInvalidHandle;
};

struct ListenResult {
    Socket socket;
    std::uint16_t port = 0;  // the bound port
    std::string error;       // why binding failed
};
// Binds a TCP listener to a numeric IPv4 address and port (0: any free port).
ListenResult listen_tcp(std::string_view host, std::uint16_t port);

enum class AcceptStatus { Accepted, WouldBlock, OutOfDescriptors, Failed };
struct AcceptResult {
    AcceptStatus status = AcceptStatus::Failed;
    Socket socket;
};
AcceptResult accept_connection(const Socket& listener) noexcept;

enum class IoStatus { Done, WouldBlock, Closed, Failed };
struct IoResult {
    IoStatus status = IoStatus::Failed;
    std::size_t bytes = 0;  // with Done: how many were moved (at least 1)
};
// One receive into the buffer; Closed on an orderly end of the peer's stream.
IoResult receive(const Socket& socket, std::span<char> buffer) noexcept;
// One send; never raises a signal when the peer has gone.
IoResult send_some(const Socket& socket, std::string_view data) noexcept;
// Sends everything or gives up at the deadline or on an error.
bool send_all(const Socket& socket, std::string_view data,
              std::chrono::steady_clock::time_point deadline) noexcept;
// Tells the peer that nothing more will be sent.
void shutdown_write(const Socket& socket) noexcept;

struct PollItem {
    Handle handle = kInvalidHandle;
    bool want_read = false;
    bool want_write = false;
    // Set by poll_sockets; an error or hang-up counts as ready for both.
    bool readable = false;
    bool writable = false;
};
// Waits until an item is ready or the timeout passes (negative: no timeout).
void poll_sockets(std::span<PollItem> items, std::chrono::milliseconds timeout) noexcept;

// Wakes a thread that waits in poll_sockets from another thread.
class Waker {
  public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    bool valid() const noexcept { return read_ != kInvalidHandle; }
    Handle handle() const noexcept { return read_; }
    void notify() noexcept;
    void drain() noexcept;

  private:
    Handle read_ = kInvalidHandle;
    Handle write_ = kInvalidHandle;
};

// How many descriptors the process may hold open at once.
std::size_t descriptor_limit() noexcept;

}  // namespace vl::server::net
