/*
 * Runs a minimal HTTP/1.1 server on loopback for tests. The constructor binds the socket and
 * starts an acceptor thread. That thread polls accept in 50 ms waits so it notices stopping_, and
 * gives each accepted socket a thread of its own. Each connection thread reads one request with
 * read_request, counts it, passes it to the handler, then closes the socket. Ended connection
 * threads are joined and dropped on the next accept, and the destructor joins the rest.
 * http_answer and write_all build and send raw answers, and Gate lets a handler stall until the
 * test opens it.
 */
#include "tests/model/loopback_http.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/platform.h"

namespace vl::test {
namespace {

// Bound on each wait for more bytes; a client silent this long gets its request dropped unread.
constexpr std::chrono::milliseconds kReadTimeout{10000};

// Only text is lowered, so prefix must already be lowercase: "Content-Length:" in text matches the
// prefix "content-length:".
bool starts_with_lower(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool read_request(SocketHandle fd, HttpRequest& request) {
    std::string data;
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    char buffer[16384];
    while (true) {
        // Complete once data holds the head, the 4-byte blank line and the body: head_end 100 with
        // Content-Length 5 needs 109 bytes.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
            break;
        }
        // A timeout or a peer that closes before the request is whole yields false, and the
        // handler never runs.
        if (!readable_within(fd, kReadTimeout)) {
            return false;
        }
        const long n = receive_some(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        // The head is parsed once, on the read where the blank line first appears.
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::string head = data.substr(0, head_end);
                request.head = head;
                // For "POST /v1/x HTTP/1.1" the method is the text before the first space and the
                // path the text between the first and second spaces.
                const std::size_t sp1 = head.find(' ');
                const std::size_t sp2 = head.find(' ', sp1 + 1);
                request.method = head.substr(0, sp1);
                request.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
                // line sits on the CRLF before each header; for the last header next is npos, so
                // substr takes the rest of the head.
                std::size_t line = head.find("\r\n");
                while (line != std::string::npos) {
                    const std::size_t next = head.find("\r\n", line + 2);
                    const std::string header = head.substr(line + 2, next - line - 2);
                    if (starts_with_lower(header, "content-length:")) {
                        // 15 is the length of "content-length:"; strtoul skips the space after it,
                        // and a later Content-Length header overrides an earlier one.
                        body_length = std::strtoul(header.c_str() + 15, nullptr, 10);
                    }
                    line = next;
                }
            }
        }
    }
    // Bytes past the announced body length are dropped.
    request.body = data.substr(head_end + 4, body_length);
    return true;
}

bool write_all(SocketHandle fd, std::string_view data) {
    while (!data.empty()) {
        // Partial sends loop until every byte is out.
        const long n = send_some(fd, data.data(), data.size());
        if (n < 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string http_answer(int status, std::string_view body, std::string_view extra_headers) {
    // The reason phrase is always "Status"; only the number varies.
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    answer += extra_headers;
    // Each extra header line must end in CRLF, as it is pasted in before this line.
    answer += "Connection: close\r\n\r\n";
    answer += body;
    return answer;
}

LoopbackServer::LoopbackServer(Handler handler, int port)
    : handler_(std::move(handler)),
      listen_fd_(listen_loopback(port)),
      port_(local_port(listen_fd_)) {
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    // The acceptor sees this within one 50 ms accept wait.
    stopping_ = true;
    acceptor_.join();
    close_socket(listen_fd_);
    // The acceptor is already joined, so no connection is added now. Each join waits for its
    // handler to return, which is why tests open their Gate before the server dies.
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
        // Bounded so stopping_ is rechecked every 50 ms; kNoSocket means nothing arrived.
        const SocketHandle fd = accept_within(listen_fd_, std::chrono::milliseconds(50));
        if (fd == kNoSocket) {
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
        // The flag lives on the heap because the Connection moves when the vector grows while the
        // thread still writes to it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections_.push_back({std::thread([this, fd, done] {
                                    HttpRequest request;
                                    if (read_request(fd, request)) {
                                        // Counts only requests that were read whole.
                                        ++requests_;
                                        handler_(fd, request);
                                    }
                                    close_socket(fd);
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
    // The predicate covers an open() that came before the wait and spurious wakeups; false after
    // the limit.
    return cv_.wait_for(lock, limit, [this] { return open_; });
}

// The port is released before returning, so another process may take it before the caller does.
int free_loopback_port() {
    const SocketHandle fd = listen_loopback(0);
    const int port = local_port(fd);
    close_socket(fd);
    return port;
}

}  // namespace vl::test
