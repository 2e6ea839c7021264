#include "tests/model/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace vl::test {
namespace {

constexpr int kReadTimeoutMs = 10000;

int listen_on(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

int bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

bool read_request(int fd, HttpRequest& request) {
    std::string data;
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    char buffer[16384];
    while (true) {
        if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kReadTimeoutMs) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::string head = data.substr(0, head_end);
                request.head = head;
                const std::size_t sp1 = head.find(' ');
                const std::size_t sp2 = head.find(' ', sp1 + 1);
                request.method = head.substr(0, sp1);
                request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
                std::size_t line = head.find("\r\n");
                while (line != std::string::npos) {
                    const std::size_t next = head.find("\r\n", line + 2);
                    const std::string header = head.substr(line + 2, next - line - 2);
                    if (::strncasecmp(header.c_str(), "content-length:", 15) == 0) {
                        body_length = std::strtoul(header.c_str() + 15, nullptr, 10);
                    }
                    line = next;
                }
            }
        }
    }
    request.body = data.substr(head_end + 4, body_length);
    return true;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string http_answer(int status, std::string_view body, std::string_view extra_headers) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    answer += extra_headers;
    answer += "Connection: close\r\n\r\n";
    answer += body;
    return answer;
}

LoopbackServer::LoopbackServer(Handler handler, int port)
    : handler_(std::move(handler)), listen_fd_(listen_on(port)), port_(bound_port(listen_fd_)) {
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    acceptor_.join();
    ::close(listen_fd_);
    std::lock_guard lock(threads_mutex_);
    for (Connection& connection : connections_) {
        connection.thread.join();
    }
}

std::string LoopbackServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(threads_mutex_);
        // Join the connections that have ended, so a long run does not pile them up.
        std::erase_if(connections_, [](Connection& connection) {
            if (!connection.done->load()) {
                return false;
            }
            connection.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, fd, done] {
                                    HttpRequest request;
                                    if (read_request(fd, request)) {
                                        ++requests_;
                                        handler_(fd, request);
                                    }
                                    ::close(fd);
                                    done->store(true);
                                }),
                                done});
    }
}

void Gate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
}

int free_loopback_port() {
    const int fd = listen_on(0);
    const int port = bound_port(fd);
    ::close(fd);
    return port;
}

}  // namespace vl::test
