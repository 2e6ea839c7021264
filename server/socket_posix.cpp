// POSIX sockets for the control server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "server/socket.h"

namespace vl::server::net {
namespace {

// Handles are stored as intptr_t; on POSIX they are plain descriptors.
int fd_of(Handle handle) {
    return static_cast<int>(handle);
}

std::string errno_text(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

void Socket::close() noexcept {
    if (handle_ != kInvalidHandle) {
        ::close(fd_of(handle_));
        handle_ = kInvalidHandle;
    }
}

ListenResult listen_tcp(std::string_view host, std::uint16_t port) {
    ListenResult result;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const std::string host_text(host);
    if (::inet_pton(AF_INET, host_text.c_str(), &address.sin_addr) != 1) {
        result.error = "not an IPv4 address: " + host_text;
        return result;
    }
    // Non-blocking and close-on-exec are set atomically at creation. On any later failure, the
    // Socket's destructor closes the descriptor.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        result.error = errno_text("socket", errno);
        return result;
    }
    // Lets a restarted server bind while its old connections linger in TIME_WAIT; a port
    // that another listener holds still cannot be bound.
    const int on = 1;
    ::setsockopt(fd_of(socket.handle()), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd_of(socket.handle()), reinterpret_cast<const sockaddr*>(&address),
               sizeof address) != 0) {
        result.error = errno_text("bind", errno);
        return result;
    }
    if (::listen(fd_of(socket.handle()), SOMAXCONN) != 0) {
        result.error = errno_text("listen", errno);
        return result;
    }
    // When port 0 was asked for, only getsockname reveals the port the system chose.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd_of(socket.handle()), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        result.error = errno_text("getsockname", errno);
        return result;
    }
    result.port = ntohs(bound.sin_port);
    result.socket = std::move(socket);
    return result;
}

AcceptResult accept_connection(const Socket& listener) noexcept {
    AcceptResult result;
    for (;;) {
        const int fd =
            ::accept4(fd_of(listener.handle()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            result.status = AcceptStatus::Accepted;
            result.socket = Socket(fd);
            return result;
        }
        switch (errno) {
            case EINTR:
            // A client that gave up before it was accepted is skipped, and the next one is tried.
            case ECONNABORTED:
                continue;
            case EAGAIN:
#if EAGAIN != EWOULDBLOCK
            case EWOULDBLOCK:
#endif
                result.status = AcceptStatus::WouldBlock;
                return result;
            // Exhausted descriptors or memory get their own status, so the caller can wait for
            // connections to close instead of treating the listener as broken.
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                result.status = AcceptStatus::OutOfDescriptors;
                return result;
            default:
                result.status = AcceptStatus::Failed;
                return result;
        }
    }
}

namespace {

// send returning 0 counts as WouldBlock, so send_all waits for writability instead of repeating a
// call that made no progress.
IoResult io_result(ssize_t n, bool receiving) {
    if (n > 0) {
        return {IoStatus::Done, static_cast<std::size_t>(n)};
    }
    if (n == 0) {
        return {receiving ? IoStatus::Closed : IoStatus::WouldBlock, 0};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return {IoStatus::WouldBlock, 0};
    }
    return {IoStatus::Failed, 0};
}

}  // namespace

IoResult receive(const Socket& socket, std::span<char> buffer) noexcept {
    ssize_t n;
    do {
        n = ::recv(fd_of(socket.handle()), buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    return io_result(n, true);
}

IoResult send_some(const Socket& socket, std::string_view data) noexcept {
    ssize_t n;
    do {
        n = ::send(fd_of(socket.handle()), data.data(), data.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return io_result(n, false);
}

void shutdown_write(const Socket& socket) noexcept {
    ::shutdown(fd_of(socket.handle()), SHUT_WR);
}

void poll_sockets(std::span<PollItem> items, std::chrono::milliseconds timeout) noexcept {
    // thread_local reuses one buffer per thread across calls. If resizing fails, the items' flags
    // keep their previous values.
    thread_local std::vector<pollfd> fds;
    try {
        fds.resize(items.size());
    } catch (...) {
        return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const short events = static_cast<short>((items[i].want_read ? POLLIN : 0) |
                                                (items[i].want_write ? POLLOUT : 0));
        fds[i] = pollfd{fd_of(items[i].handle), events, 0};
    }
    // Clamped to one hour so the count fits an int. For example, 7200000 ms becomes 3600000, while
    // 5000 ms passes through unchanged.
    const int ms = timeout.count() < 0         ? -1
                   : timeout.count() > 3600000 ? 3600000
                                               : static_cast<int>(timeout.count());
    const int ready = ::poll(fds.data(), fds.size(), ms);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // On timeout (0) or a poll error (-1), revents are ignored, so every item reports not
        // ready.
        const short revents = ready > 0 ? fds[i].revents : 0;
        // Error, hang-up and invalid descriptors mark the item ready both ways, so the next
        // receive or send reports the failure.
        const bool failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        items[i].readable = failed || (revents & POLLIN) != 0;
        items[i].writable = failed || (revents & POLLOUT) != 0;
    }
}

Waker::Waker() {
    int fds[2];
    // Both ends are non-blocking, so notify never blocks and drain stops once the pipe is empty.
    // If pipe2 fails, read_ stays invalid and valid() is false.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        read_ = fds[0];
        write_ = fds[1];
    }
}

Waker::~Waker() {
    if (read_ != kInvalidHandle) {
        ::close(fd_of(read_));
        ::close(fd_of(write_));
    }
}

void Waker::notify() noexcept {
    const char byte = 1;
    // A full pipe already wakes the reader.
    [[maybe_unused]] const ssize_t n = ::write(fd_of(write_), &byte, 1);
}

void Waker::drain() noexcept {
    char buffer[64];
    // Reads until the pipe is empty, so many notifications collapse into one wake-up.
    while (::read(fd_of(read_), buffer, sizeof buffer) > 0) {
    }
}

std::size_t descriptor_limit() noexcept {
    rlimit limit{};
    // An unreadable or unlimited limit is reported as 2^20, that is 1048576.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1u << 20;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace vl::server::net
