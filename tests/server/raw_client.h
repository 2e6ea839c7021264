#pragma once

// A plain TCP client on loopback that sends exactly the bytes it is given, for driving the
// control server from tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::server::testing {

using namespace std::chrono_literals;

class RawClient {
  public:
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ != -1; }
    // Sends all bytes; false when the connection refuses them.
    bool send(std::string_view bytes);
    void shutdown_write();
    // Whether bytes (or the end of the stream) arrive within the time.
    bool readable_within(std::chrono::milliseconds time);
    // Reads until the server ends the stream or the time is up.
    std::string read_to_end(std::chrono::milliseconds limit = 10s);
    // Reads exactly n bytes unless the stream ends or the time is up first.
    std::string read_exactly(std::size_t n, std::chrono::milliseconds limit = 10s);
    // True when the stream ended (or was reset) within the time.
    bool ended_within(std::chrono::milliseconds limit);

  private:
    std::intptr_t fd_ = -1;
};

// An answer taken apart.
struct Answer {
    int status = 0;    // 0: nothing or no status line came
    std::string head;  // status line and header lines, without the empty line
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};
Answer parse_answer(const std::string& bytes);

// Sends the request on a new connection and reads the whole answer.
std::string round_trip(std::uint16_t port, std::string_view request);

// A request with the given method, path, body and extra header lines (each ending in
// "\r\n"), with Host 127.0.0.1:port and a Content-Length for the body.
std::string make_request(std::uint16_t port, std::string_view method, std::string_view path,
                         std::string_view body = {}, std::string_view extra_headers = {});

// A loopback port that nothing listens on.
std::uint16_t closed_port();

}  // namespace vl::server::testing
