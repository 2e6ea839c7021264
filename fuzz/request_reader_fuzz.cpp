// The request reader, fed as a connection delivers bytes: in pieces whose sizes the input
// chooses, and in the largest pieces the reader takes. Both feedings must end alike; a
// request that is ready is a POST within the size limit whose body is exactly the
// Content-Length bytes after its head; every other outcome is an answer or a closed
// connection.
//
// Input: the request bytes, then (taken from the end) whether the stream ends or the
// deadline passes, the number of pieces and their sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "server/http.h"
#include "server/settings.h"

namespace {

using vl::fuzz::require;
using vl::server::RequestReader;
using State = RequestReader::State;

const vl::server::AccessPolicy& policy() {
    static const vl::server::AccessPolicy kPolicy{{"127.0.0.1:7788", "localhost:7788"},
                                                  {*vl::Origin::of_url("https://lab.vantoric.com/"),
                                                   *vl::Origin::of_url("vantoric://localhost/")},
                                                  vl::server::kMaxRequestBytes};
    return kPolicy;
}

struct Outcome {
    State state = State::Reading;
    vl::server::Request request;
    std::optional<std::string> origin;
    std::string answer;
};

bool same(const Outcome& a, const Outcome& b) {
    return a.state == b.state && a.request.method == b.request.method &&
           a.request.path == b.request.path && a.request.body == b.request.body &&
           a.origin == b.origin && a.answer == b.answer;
}

// Feeds the bytes as the listener does, never more than the reader wants at a time and no
// more than the next piece size, then ends the stream or lets the deadline pass.
Outcome read(std::string_view bytes, const std::vector<std::size_t>& pieces, bool deadline) {
    RequestReader reader(policy());
    std::size_t at = 0;
    std::size_t piece = 0;
    while (reader.state() == State::Reading && at < bytes.size()) {
        std::size_t n = std::min(reader.wanted(), bytes.size() - at);
        if (piece < pieces.size()) {
            n = std::min(n, pieces[piece++]);
        }
        require(n > 0, "a reader that is still reading wants no bytes");
        reader.feed(bytes.substr(at, n));
        at += n;
        reader.take_continue();
    }
    if (reader.state() == State::Reading) {
        if (deadline) {
            reader.timed_out();
        } else {
            reader.peer_closed();
        }
    }
    Outcome outcome;
    outcome.state = reader.state();
    require(outcome.state != State::Reading, "the reader is still reading after the end");
    if (outcome.state == State::Ready) {
        outcome.request = reader.take_request();
        outcome.origin = reader.allowed_origin();
    } else if (outcome.state == State::Answer) {
        outcome.answer = reader.answer();
        require(outcome.answer.starts_with("HTTP/1.1 "), "an answer without a status line");
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool deadline = input.ConsumeBool();
    std::vector<std::size_t> pieces(input.ConsumeIntegralInRange<std::size_t>(0, 32));
    for (std::size_t& piece : pieces) {
        piece = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
    }
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    const Outcome split = read(bytes, pieces, deadline);
    const Outcome whole = read(bytes, {}, deadline);
    require(same(split, whole), "split and whole feeding end differently");

    if (whole.state == State::Ready) {
        const std::size_t head_end = bytes.find("\r\n\r\n");
        require(head_end != std::string::npos, "a ready request without a head");
        const auto head =
            vl::server::parse_request_head(std::string_view(bytes).substr(0, head_end));
        require(head.has_value(), "a ready request whose head does not parse");
        require(whole.request.method == "POST", "a ready request that is not a POST");
        require(whole.request.body.size() == head->content_length,
                "a ready request's body is not its Content-Length");
        require(whole.request.body == bytes.substr(head_end + 4, head->content_length),
                "a ready request's body is not the bytes after its head");
        require(head_end + 4 + head->content_length <= vl::server::kMaxRequestBytes,
                "a ready request past the size limit");
    }
    if (whole.state == State::Closed) {
        require(bytes.empty(), "a connection closed without an answer after some bytes");
    }
    return 0;
}
