/*
 * RawClient wraps one loopback socket and sends or reads raw bytes, looping over partial sends and
 * receives. Its reads share one deadline, each wait taking only the time left. parse_answer splits
 * a whole response into status, head and body, and Answer::header searches that head
 * case-insensitively. make_request builds a full HTTP/1.1 request and round_trip sends one on a
 * fresh connection. closed_port yields a port nothing listens on by opening and closing a
 * listener.
 */
#include "raw_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tests/support/platform.h"

namespace vl::server::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Time left to the deadline in whole milliseconds, clamped at zero so a passed deadline gives a
// zero wait rather than a negative one.
std::chrono::milliseconds left(Clock::time_point deadline) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return ms.count() < 0 ? std::chrono::milliseconds(0) : ms;
}

// Header-name comparison ignoring ASCII case. The cast to unsigned char keeps std::tolower defined
// for bytes above 127, and different lengths never match.
bool lower_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// fd_ is whatever connect_loopback returns; connected() treats -1 as failure, and the destructor
// closes it unconditionally.
RawClient::RawClient(std::uint16_t port) : fd_(test::connect_loopback(port)) {}

RawClient::~RawClient() {
    test::close_socket(fd_);
}

bool RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send_some may accept fewer bytes than offered, so the sent prefix is dropped and the
        // rest retried. A result of zero or less returns false with the remainder unsent.
        const long n = test::send_some(fd_, bytes.data(), bytes.size());
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void RawClient::shutdown_write() {
    test::shutdown_write(fd_);
}

bool RawClient::readable_within(std::chrono::milliseconds time) {
    return test::readable_within(fd_, time);
}

// Every wait draws from one deadline, so the total stays within limit however many chunks arrive.
// Each receive is capped at the buffer and at the bytes still needed, so no more than n are read.
// A timeout, end of stream or error returns what was gathered so far.
std::string RawClient::read_exactly(std::size_t n, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string out;
    char buffer[65536];
    while (out.size() < n) {
        if (!test::readable_within(fd_, left(deadline))) {
            break;
        }
        const long got = test::receive_some(fd_, buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

std::string RawClient::read_to_end(std::chrono::milliseconds limit) {
    // With n as npos the size never reaches n, so only end of stream, an error or the deadline
    // stops the read.
    return read_exactly(std::string::npos, limit);
}

// Arriving data is read and discarded. A receive of zero or less, an orderly end or a reset,
// returns true; the deadline passing while the stream stays open returns false.
bool RawClient::ended_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    for (;;) {
        if (!test::readable_within(fd_, left(deadline))) {
            return false;
        }
        if (test::receive_some(fd_, buffer, sizeof buffer) <= 0) {
            return true;
        }
    }
}

std::optional<std::string> Answer::header(std::string_view name) const {
    // The head's first line is the status line, so the search starts after the first CRLF. The
    // last line has no CRLF, so end is npos, substr takes the rest, and start becomes npos to end
    // the loop.
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line =
            std::string_view(head).substr(start, end == std::string::npos ? end : end - start);
        // A line is split at its first ": " and lines without one are skipped. "Content-Length: 5"
        // asked for as "content-length" gives "5".
        const std::size_t colon = line.find(": ");
        if (colon != std::string_view::npos && lower_equal(line.substr(0, colon), name)) {
            return std::string(line.substr(colon + 2));
        }
        start = end;
    }
    return std::nullopt;
}

Answer parse_answer(const std::string& bytes) {
    Answer answer;
    const std::size_t end = bytes.find("\r\n\r\n");
    // Input not starting with "HTTP/1.1 ", lacking the blank line, or shorter than 12 bytes yields
    // status 0 with empty head and body.
    if (bytes.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos || bytes.size() < 12) {
        return answer;
    }
    // The status is the three characters at offsets 9 to 11, so "HTTP/1.1 404 Not Found" gives
    // 404.
    answer.status = std::atoi(bytes.substr(9, 3).c_str());
    answer.head = bytes.substr(0, end);
    answer.body = bytes.substr(end + 4);
    return answer;
}

// An empty result means either no connection or a failed send, which callers cannot tell apart
// from an empty answer.
std::string round_trip(std::uint16_t port, std::string_view request) {
    RawClient client(port);
    if (!client.connected() || !client.send(request)) {
        return {};
    }
    return client.read_to_end();
}

std::string make_request(std::uint16_t port, std::string_view method, std::string_view path,
                         std::string_view body, std::string_view extra_headers) {
    std::string request;
    request += method;
    request += ' ';
    request += path;
    request += " HTTP/1.1\r\nHost: 127.0.0.1:";
    request += std::to_string(port);
    request += "\r\nContent-Length: ";
    request += std::to_string(body.size());
    request += "\r\n";
    request += extra_headers;
    request += "\r\n";
    request += body;
    return request;
}

std::uint16_t closed_port() {
    // Listening on port 0 makes the system pick a free port, which is read and then closed so
    // nothing listens there. Another process could still take it afterwards.
    const test::SocketHandle socket = test::listen_loopback(0);
    const int port = test::local_port(socket);
    test::close_socket(socket);
    return static_cast<std::uint16_t>(port);
}

}  // namespace vl::server::testing
