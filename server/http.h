#pragma once

// HTTP/1.1 as the control server speaks it: one request per connection, read whole and
// checked before anything runs, one answer, then the connection ends.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/origin.h"

namespace vl::server {

// What the router sees of a request: only POST requests that passed every check get there.
struct Request {
    std::string method;
    std::string path;  // the request target exactly as sent: no decoding, query included
    std::string body;  // exactly Content-Length bytes
};

struct Header {
    std::string name;
    std::string value;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;  // the listener adds CORS, Vary, Connection, Content-Length
    std::string body;
};

// The interim answer to "Expect: 100-continue".
inline constexpr std::string_view kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// A response with a JSON body.
Response json_response(int status, std::string body);

// "OK", "Bad Request", ... for the statuses the server uses.
std::string_view reason_phrase(int status);

// The whole answer: status line, the response's headers, then Access-Control-Allow-Origin
// (when the request came from an allowed origin), "Vary: Origin", "Connection: close" and
// "Content-Length", the empty line and the body.
std::string format_response(const Response& response,
                            const std::optional<std::string>& allowed_origin);

// The answer to a CORS preflight.
std::string format_preflight(const std::optional<std::string>& allowed_origin,
                             bool private_network);

// The head of a request: request line and header fields.
struct RequestHead {
    std::string method;
    std::string target;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::size_t content_length = 0;     // saturates far beyond any limit
    bool expects_continue = false;      // "Expect: 100-continue"
    bool asks_private_network = false;  // "Access-Control-Request-Private-Network: true"
    // "Sec-Fetch-Site: cross-site" or "same-site": a browser sent it for a page of another
    // origin, also when it sent no Origin.
    bool from_other_site = false;
};

// Parses the head text up to, not including, the empty line. Malformed request lines and
// header fields, repeated Host or Origin fields, conflicting or non-numeric Content-Length
// and any Transfer-Encoding give nothing.
std::optional<RequestHead> parse_request_head(std::string_view head);

// Who may call: the Host values (compared without regard to case) and the origins whose
// pages are served, and the request size limit.
struct AccessPolicy {
    std::vector<std::string> hosts;
    std::vector<Origin> origins;
    std::size_t max_request_bytes = 0;
};

// Reads one request from the bytes of a connection as they arrive, and decides what to do
// with it: hand it on (Ready) or answer it right away (Answer: errors and preflights).
class RequestReader {
  public:
    enum class State { Reading, Ready, Answer, Closed };

    explicit RequestReader(const AccessPolicy& policy) : policy_(&policy) {}

    State state() const noexcept { return state_; }
    // How many more bytes are worth receiving now.
    std::size_t wanted() const noexcept;
    // Takes received bytes.
    State feed(std::string_view bytes);
    // The peer ended its stream: an empty connection just closes; a partial request is
    // answered with 400.
    State peer_closed();
    // The deadline passed before the request was complete: 408.
    State timed_out();

    // True once after the head of a request with "Expect: 100-continue" was accepted and
    // its body has yet to come.
    bool take_continue() noexcept;

    // Ready: the request and the origin it came from, when it had one.
    Request take_request();
    const std::optional<std::string>& allowed_origin() const noexcept { return origin_; }
    // Answer: the bytes to send.
    const std::string& answer() const noexcept { return answer_; }

  private:
    State reject(int status, std::string_view error, bool with_origin);
    State on_head(std::string_view head);

    const AccessPolicy* policy_;
    State state_ = State::Reading;
    std::string buffer_;
    std::size_t head_bytes_ = 0;   // through the empty line, once it has arrived
    std::size_t total_bytes_ = 0;  // head and body, once the head was read
    bool continue_pending_ = false;
    RequestHead head_;
    std::optional<std::string> origin_;
    std::string answer_;
};

}  // namespace vl::server
