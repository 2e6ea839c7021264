/*
 * Parses and answers HTTP/1.x requests one connection at a time. RequestReader collects bytes:
 * feed() appends them and, once the blank line ending the head appears within max_request_bytes,
 * on_head parses it with parse_request_head. on_head then checks Host, Origin and Sec-Fetch-Site
 * against the policy, answers OPTIONS and other non-POST methods at once, and fixes the total
 * size; feed reports Ready once the whole body is buffered. Every refusal goes through reject(),
 * which formats a JSON error and moves to Answer. After that, feed, peer_closed and timed_out
 * return the state unchanged.
 */
#include "server/http.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vl::server {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// These are the HTTP token characters allowed in methods and field names: digits, letters and the
// listed punctuation.
bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

// The request target must be non-empty printable ASCII with no space and no DEL.
bool is_visible_ascii(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Folds ASCII case only, so bytes outside A-Z must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
               };
               return lower(x) == lower(y);
           });
}

// Only space and tab are trimmed, which are the blanks HTTP allows around a field value.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A tab inside a value is allowed, but any other control byte, including a lone CR or LF, or DEL
// rejects the head.
bool has_control_chars(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Digits only; saturates instead of overflowing.
std::optional<std::size_t> parse_length(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // value never exceeds kCap, and kCap*10+9 still fits in size_t, so the multiplication cannot
    // wrap. A length of 20 or more digits ends at kCap.
    constexpr std::size_t kCap = std::numeric_limits<std::size_t>::max() / 16;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = std::min(kCap, value * 10 + static_cast<std::size_t>(c - '0'));
    }
    return value;
}

// Accepts exactly "METHOD SP target SP HTTP/1.d", for example "POST /scan HTTP/1.1". Any extra
// space makes the version longer than 8 bytes, so the line is rejected.
bool parse_request_line(std::string_view line, RequestHead& head) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) {
        return false;
    }
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!is_token(method) || !is_visible_ascii(target)) {
        return false;
    }
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' ||
        version[7] > '9') {
        return false;
    }
    head.method = method;
    head.target = target;
    return true;
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += kCrlf;
}

}  // namespace

Response json_response(int status, std::string body) {
    Response response;
    response.status = status;
    response.headers.push_back({"Content-Type", "application/json"});
    response.body = std::move(body);
    return response;
}

// A status not listed here gets "Unknown" as its reason, but the numeric code is still sent.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Unknown";
    }
}

std::string format_response(const Response& response,
                            const std::optional<std::string>& allowed_origin) {
    std::string out;
    // 160 bytes is a size hint for the status line and fixed headers, not a limit.
    out.reserve(160 + response.body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += reason_phrase(response.status);
    out += kCrlf;
    for (const Header& header : response.headers) {
        append_header(out, header.name, header.value);
    }
    // Access-Control-Allow-Origin is added only when the caller passes an origin, and it echoes
    // that origin.
    if (allowed_origin) {
        append_header(out, "Access-Control-Allow-Origin", *allowed_origin);
    }
    append_header(out, "Vary", "Origin");
    append_header(out, "Connection", "close");
    // Content-Length always comes from the body, and Connection: close means one response per
    // connection.
    append_header(out, "Content-Length", std::to_string(response.body.size()));
    out += kCrlf;
    out += response.body;
    return out;
}

std::string format_preflight(const std::optional<std::string>& allowed_origin,
                             bool private_network) {
    std::string out = "HTTP/1.1 200 OK\r\n";
    if (allowed_origin) {
        append_header(out, "Access-Control-Allow-Origin", *allowed_origin);
    }
    append_header(out, "Access-Control-Allow-Methods", "POST,GET,OPTIONS");
    append_header(out, "Access-Control-Allow-Headers", "Content-Type");
    // The private-network header is added only when the request asked for it in
    // Access-Control-Request-Private-Network.
    if (private_network) {
        append_header(out, "Access-Control-Allow-Private-Network", "true");
    }
    append_header(out, "Vary", "Origin");
    append_header(out, "Connection", "close");
    append_header(out, "Content-Length", "0");
    out += kCrlf;
    return out;
}

// The head arrives without its final blank line, so the last field has no CRLF and the loop ends
// after it. Example: "POST / HTTP/1.1\r\nHost: a" parses the request line, then "Host: a", then
// stops. A head with only the request line yields no host, which on_head refuses.
std::optional<RequestHead> parse_request_head(std::string_view head) {
    RequestHead result;
    std::size_t line_end = head.find(kCrlf);
    if (!parse_request_line(head.substr(0, line_end), result)) {
        return std::nullopt;
    }
    std::optional<std::size_t> content_length;
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + kCrlf.size());
        line_end = head.find(kCrlf);
        const std::string_view line = head.substr(0, line_end);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        // A name with blanks around it, or a folded continuation line, is malformed.
        if (!is_token(name) || has_control_chars(value)) {
            return std::nullopt;
        }
        // Host and Origin may appear only once each, and a second copy rejects the head.
        if (equals_ignoring_case(name, "Host") || equals_ignoring_case(name, "Origin")) {
            std::optional<std::string>& field =
                equals_ignoring_case(name, "Host") ? result.host : result.origin;
            if (field) {
                return std::nullopt;
            }
            field = std::string(value);
        } else if (equals_ignoring_case(name, "Content-Length")) {
            const std::optional<std::size_t> length = parse_length(value);
            // Repeated Content-Length fields must agree by value, so "010" and "10" match, but 10
            // and 11 reject the head.
            if (!length || (content_length && *content_length != *length)) {
                return std::nullopt;
            }
            content_length = length;
        } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
            // Any Transfer-Encoding is refused, so bodies are framed only by Content-Length.
            return std::nullopt;
        } else if (equals_ignoring_case(name, "Expect")) {
            // When Expect repeats, the last copy decides.
            result.expects_continue = equals_ignoring_case(value, "100-continue");
        } else if (equals_ignoring_case(name, "Access-Control-Request-Private-Network")) {
            result.asks_private_network = equals_ignoring_case(value, "true");
        } else if (equals_ignoring_case(name, "Sec-Fetch-Site")) {
            // Once any copy says cross-site or same-site, the flag stays set. "same-origin" and
            // "none" leave it false.
            result.from_other_site = result.from_other_site ||
                                     equals_ignoring_case(value, "cross-site") ||
                                     equals_ignoring_case(value, "same-site");
        }
    }
    // With no Content-Length, the body is empty.
    result.content_length = content_length.value_or(0);
    return result;
}

// Before the head is parsed, asks for enough bytes to pass the limit by one. For example, with a
// limit of 1000 and 300 bytes buffered, it asks for 701. After that, it asks for the body bytes
// still missing.
std::size_t RequestReader::wanted() const noexcept {
    if (state_ != State::Reading) {
        return 0;
    }
    if (head_bytes_ == 0) {
        // One byte past the limit tells an oversized head.
        return policy_->max_request_bytes + 1 -
               std::min(buffer_.size(), policy_->max_request_bytes);
    }
    // While Reading after the head, feed has already checked that buffer_ is shorter than
    // total_bytes_, so the subtraction cannot wrap.
    return total_bytes_ - buffer_.size();
}

RequestReader::State RequestReader::feed(std::string_view bytes) {
    if (state_ != State::Reading) {
        return state_;
    }
    const std::size_t searched = buffer_.size();
    buffer_.append(bytes);
    if (head_bytes_ == 0) {
        // The empty line may straddle the previous bytes and these.
        const std::size_t from = searched < kHeadEnd.size() ? 0 : searched - (kHeadEnd.size() - 1);
        const std::size_t end = buffer_.find(kHeadEnd, from);
        // An end beyond the limit counts as not found, and by then the buffer is over the limit.
        // The 413 carries no CORS origin because none has been checked yet.
        if (end == std::string::npos || end + kHeadEnd.size() > policy_->max_request_bytes) {
            if (buffer_.size() > policy_->max_request_bytes) {
                return reject(413, "request too large", false);
            }
            return state_;
        }
        // A nonzero head_bytes_ marks the head as parsed, so later feeds go straight to the body
        // check.
        head_bytes_ = end + kHeadEnd.size();
        if (on_head(std::string_view(buffer_).substr(0, end)) != State::Reading) {
            return state_;
        }
    }
    // Bytes past total_bytes_ stay in the buffer, but take_request copies only content_length of
    // them.
    if (buffer_.size() >= total_bytes_) {
        continue_pending_ = false;
        state_ = State::Ready;
    }
    return state_;
}

RequestReader::State RequestReader::on_head(std::string_view text) {
    std::optional<RequestHead> head = parse_request_head(text);
    if (!head) {
        return reject(400, "bad request", false);
    }
    head_ = std::move(*head);
    const auto host_allowed = [&](const std::string& host) {
        return std::any_of(
            policy_->hosts.begin(), policy_->hosts.end(),
            [&](const std::string& allowed) { return equals_ignoring_case(host, allowed); });
    };
    if (!head_.host || !host_allowed(*head_.host)) {
        return reject(403, "forbidden", false);
    }
    // origin_ is set only after the Origin matches an allowed one, so only allowed origins are
    // ever echoed.
    if (head_.origin) {
        const auto origin = Origin::of_url(*head_.origin);
        if (!origin || std::find(policy_->origins.begin(), policy_->origins.end(), *origin) ==
                           policy_->origins.end()) {
            return reject(403, "forbidden", false);
        }
        origin_ = head_.origin;
    } else if (head_.from_other_site) {
        // A browser request from another site that carries no Origin (a navigation, a
        // no-cors load): refused like a foreign Origin.
        return reject(403, "forbidden", false);
    }
    // A preflight is answered without reading any body.
    if (head_.method == "OPTIONS") {
        answer_ = format_preflight(origin_, head_.asks_private_network);
        state_ = State::Answer;
        return state_;
    }
    if (head_.method != "POST") {
        Response response = json_response(405, R"({"error":"method not allowed"})");
        response.headers.push_back({"Allow", "POST, OPTIONS"});
        answer_ = format_response(response, origin_);
        state_ = State::Answer;
        return state_;
    }
    // Subtracting instead of adding keeps a huge Content-Length from overflowing; feed ensures
    // head_bytes_ <= max_request_bytes. With a limit of 1000 and a 200-byte head, 801 is refused
    // and 800 gives a total of 1000.
    if (head_.content_length > policy_->max_request_bytes - head_bytes_) {
        return reject(413, "request too large", true);
    }
    total_bytes_ = head_bytes_ + head_.content_length;
    // A 100-continue is owed only while the body is still short.
    continue_pending_ = head_.expects_continue && buffer_.size() < total_bytes_;
    return state_;
}

RequestReader::State RequestReader::peer_closed() {
    if (state_ != State::Reading) {
        return state_;
    }
    // A peer that closes before sending anything is closed without an answer.
    if (buffer_.empty()) {
        state_ = State::Closed;
        return state_;
    }
    // While Reading, a nonzero head_bytes_ means on_head accepted the head, so origin_ is either
    // unset or already checked.
    return reject(400, "incomplete request", head_bytes_ != 0);
}

RequestReader::State RequestReader::timed_out() {
    if (state_ != State::Reading) {
        return state_;
    }
    return reject(408, "request timeout", head_bytes_ != 0);
}

bool RequestReader::take_continue() noexcept {
    // Returns the pending flag once and clears it, so at most one interim response is sent.
    return std::exchange(continue_pending_, false);
}

// Moves the method and target out of head_, so a second call returns them empty. The body is
// copied from just past the head.
Request RequestReader::take_request() {
    Request request;
    request.method = std::move(head_.method);
    request.path = std::move(head_.target);
    request.body = buffer_.substr(head_bytes_, head_.content_length);
    return request;
}

// The error text is put into the JSON as it is; every caller here passes a fixed literal with no
// quotes.
RequestReader::State RequestReader::reject(int status, std::string_view error, bool with_origin) {
    std::string body = R"({"error":")";
    body += error;
    body += "\"}";
    const std::optional<std::string> none;
    answer_ = format_response(json_response(status, std::move(body)), with_origin ? origin_ : none);
    // A final answer replaces any interim 100 still owed.
    continue_pending_ = false;
    state_ = State::Answer;
    return state_;
}

}  // namespace vl::server
