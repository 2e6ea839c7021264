// The control server's HTTP reader without sockets: the head parser, the checks a request
// passes before anything runs, and the answers it gets when it does not.
#include "server/http.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vl::server {
namespace {

// The whole-request byte limit given to the policy, and the bound that the size tests probe from
// both sides.
constexpr std::size_t kLimit = 16384;

const AccessPolicy& policy() {
    // The policy is built once as a function-local static: the two accepted Host values, the one
    // allowed origin, and the limit.
    static const AccessPolicy policy{{"127.0.0.1:7788", "localhost:7788"},
                                     {Origin::of_url("https://page.test").value()},
                                     kLimit};
    return policy;
}

std::string head(std::string_view method, std::string_view fields) {
    return std::string(method) + " /ping HTTP/1.1\r\nHost: 127.0.0.1:7788\r\n" +
           std::string(fields) + "\r\n";
}

TEST(ParseRequestHead, TakesWellFormedHeadsOnly) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // The head text has no final blank line. The request line must be exactly three parts,
    // separated by single spaces, with version 1.0 or 1.1. Repeated Host or Origin is refused,
    // even in another case, while a repeated Content-Length is accepted only when both values
    // agree. Chunked bodies are refused.
    const Case cases[] = {
        {"POST /ping HTTP/1.1\r\nHost: h", true},
        {"POST /a?b=c HTTP/1.0", true},
        {"POST /ping HTTP/2.0\r\nHost: h", false},
        {"POST /ping HTTP/1.1 \r\nHost: h", false},
        {"POST  /ping HTTP/1.1", false},
        {"PO ST /ping HTTP/1.1", false},
        {"POST /pi ng HTTP/1.1", false},
        {"POST /ping", false},
        {"POST /ping HTTP/1.1\r\nHost h", false},
        {"POST /ping HTTP/1.1\r\nHost : h", false},
        {"POST /ping HTTP/1.1\r\n folded: line", false},
        {"POST /ping HTTP/1.1\r\nX: a\x01z", false},
        {"POST /ping HTTP/1.1\r\nHost: a\r\nHost: a", false},
        {"POST /ping HTTP/1.1\r\nOrigin: a\r\norigin: a", false},
        {"POST /ping HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5", true},
        {"POST /ping HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6", false},
        {"POST /ping HTTP/1.1\r\nContent-Length: -5", false},
        {"POST /ping HTTP/1.1\r\nContent-Length: 5x", false},
        {"POST /ping HTTP/1.1\r\nTransfer-Encoding: chunked", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_request_head(c.text).has_value(), c.ok) << c.text;
    }
}

// Field names match in any case, values are trimmed of surrounding blanks, and the Expect and
// private-network values are also compared without regard to case.
TEST(ParseRequestHead, ReadsTheFieldsTheChecksUse) {
    const auto parsed = parse_request_head(
        "POST /anonymize?x HTTP/1.1\r\nhost:  127.0.0.1:7788 \r\nORIGIN: https://page.test\r\n"
        "content-length: 18446744073709551617\r\nExpect: 100-Continue\r\n"
        "Access-Control-Request-Private-Network: TRUE\r\nSec-Fetch-Site: same-origin");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->method, "POST");
    EXPECT_EQ(parsed->target, "/anonymize?x");
    EXPECT_EQ(parsed->host, "127.0.0.1:7788");
    EXPECT_EQ(parsed->origin, "https://page.test");
    // The value is 2^64 + 1, which would wrap to 1 in 64 bits. Saturating keeps it above the
    // limit, so the size check still refuses it.
    EXPECT_GT(parsed->content_length, kLimit);  // saturated, not wrapped
    EXPECT_TRUE(parsed->expects_continue);
    EXPECT_TRUE(parsed->asks_private_network);
    EXPECT_FALSE(parsed->from_other_site);
    // Both cross-site and same-site, in any case, count as another site; only same-origin does
    // not.
    for (std::string_view site : {"cross-site", "Same-Site"}) {
        EXPECT_TRUE(parse_request_head("POST / HTTP/1.1\r\nSec-Fetch-Site: " + std::string(site))
                        ->from_other_site)
            << site;
    }
}

// What the reader decides for one request given whole: its status, or 0 for a request that
// goes on to the router.
int decide(const std::string& request) {
    // A fresh reader is used per request, so no state carries over between cases.
    RequestReader reader(policy());
    if (reader.feed(request) == RequestReader::State::Ready) {
        return 0;
    }
    const std::string& answer = reader.answer();
    // An answer starts with "HTTP/1.1 ", so the three characters from offset 9 are the status:
    // "HTTP/1.1 413 ..." gives 413. The value -1 marks a reader that neither handed on nor
    // answered.
    return answer.empty() ? -1 : std::stoi(answer.substr(9, 3));
}

TEST(RequestReader, LetsInOnlyTheProgramsOwnCallers) {
    struct Case {
        std::string request;
        int status;  // 0: handed on
    };
    // The Origin is compared after normalising scheme and host case and dropping the default port
    // 443, so the uppercase form passes. A different scheme or "null" does not. A missing or
    // foreign Host gets 403, while a head that cannot be parsed gets 400.
    const Case cases[] = {
        {head("POST", "Content-Length: 2\r\n") + "{}", 0},
        {head("POST", "Origin: https://page.test\r\nContent-Length: 0\r\n"), 0},
        {head("POST", "Origin: HTTPS://PAGE.test:443\r\n"), 0},  // the same origin
        {head("POST", "Origin: https://other.test\r\n"), 403},
        {head("POST", "Origin: http://page.test\r\n"), 403},
        {head("POST", "Origin: null\r\n"), 403},
        {head("POST", "Sec-Fetch-Site: cross-site\r\n"), 403},
        {"POST /ping HTTP/1.1\r\nHost: evil.test:7788\r\n\r\n", 403},
        {"POST /ping HTTP/1.1\r\n\r\n", 403},
        {"POST /ping HTTP/1.1\r\nHost: LOCALHOST:7788\r\n\r\n", 0},
        {head("GET", ""), 405},
        {head("OPTIONS", "Origin: https://page.test\r\n"), 200},
        {"garbage\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide(c.request), c.status) << c.request;
    }
}

TEST(RequestReader, HoldsTheSizeLimitAtAndPastIt) {
    const std::string fields = "Content-Length: ";
    // The head is measured with a five-digit placeholder length, so filling in the real digits
    // keeps its size. sized(total) then yields a request of exactly total bytes.
    const std::size_t head_size = head("POST", fields + "00000\r\n").size();
    const auto sized = [&](std::size_t total) {
        const std::size_t body = total - head_size;
        // Five digits plus the terminating NUL. Bodies near the 16384 limit always fit in five
        // digits.
        char length[6];
        std::snprintf(length, sizeof length, "%05zu", body);
        return head("POST", fields + length + "\r\n") + std::string(body, 'x');
    };
    EXPECT_EQ(decide(sized(kLimit)), 0);
    EXPECT_EQ(decide(sized(kLimit + 1)), 413);
    // A head that never ends is refused once it passes the limit.
    RequestReader reader(policy());
    // Exactly kLimit bytes of head is still within the limit; the next byte crosses it and gets
    // 413, so the limit is inclusive.
    EXPECT_EQ(reader.feed(std::string(kLimit, 'a')), RequestReader::State::Reading);
    EXPECT_EQ(reader.feed("a"), RequestReader::State::Answer);
    EXPECT_EQ(reader.answer().substr(0, 12), "HTTP/1.1 413");
}

// The same request is fed in slices of 1 to 7 bytes, so the blank line and the body boundary fall
// at every position.
TEST(RequestReader, ReadsARequestInAnyPieces) {
    const std::string request =
        head("POST", "Origin: https://page.test\r\nContent-Length: 11\r\n") + "{\"a\":\"b\"}\r\n";
    for (std::size_t piece = 1; piece <= 7; ++piece) {
        RequestReader reader(policy());
        for (std::size_t at = 0; at < request.size(); at += piece) {
            // Intermediate states are not checked; only the state after the last slice matters.
            reader.feed(std::string_view(request).substr(at, piece));
        }
        ASSERT_EQ(reader.state(), RequestReader::State::Ready) << piece;
        EXPECT_EQ(reader.allowed_origin(), "https://page.test");
        const Request taken = reader.take_request();
        EXPECT_EQ(taken.path, "/ping");
        EXPECT_EQ(taken.body, "{\"a\":\"b\"}\r\n");
    }
}

TEST(RequestReader, AnswersWhatEndsEarly) {
    const std::string partial = head("POST", "Content-Length: 10\r\n") + "abc";
    {
        RequestReader reader(policy());
        reader.feed(partial);
        // A peer closing in the middle of the body gets 400, while a timeout at the same point
        // gets 408.
        EXPECT_EQ(reader.peer_closed(), RequestReader::State::Answer);
        EXPECT_EQ(reader.answer().substr(0, 12), "HTTP/1.1 400");
    }
    {
        RequestReader reader(policy());
        reader.feed(partial);
        EXPECT_EQ(reader.timed_out(), RequestReader::State::Answer);
        EXPECT_EQ(reader.answer().substr(0, 12), "HTTP/1.1 408");
    }
    RequestReader empty(policy());
    // A connection closed before sending anything gets no answer at all and simply ends as Closed.
    EXPECT_EQ(empty.peer_closed(), RequestReader::State::Closed);
}

TEST(RequestReader, PromisesToContinueOnlyWhileTheBodyIsAwaited) {
    RequestReader reader(policy());
    reader.feed(head("POST", "Expect: 100-continue\r\nContent-Length: 2\r\n"));
    // The 100 Continue is offered once, while the body is still awaited. A second take returns
    // false.
    EXPECT_TRUE(reader.take_continue());
    EXPECT_FALSE(reader.take_continue());
    EXPECT_EQ(reader.feed("{}"), RequestReader::State::Ready);

    RequestReader whole(policy());
    whole.feed(head("POST", "Expect: 100-continue\r\nContent-Length: 2\r\n") + "{}");
    // When the body came with the head, there is nothing to wait for, so no 100 Continue is
    // offered.
    EXPECT_FALSE(whole.take_continue());
}

TEST(FormatResponse, NamesTheOriginAndTheLength) {
    Response response = json_response(200, R"({"ok":true})");
    // The origin is echoed along with Vary: Origin, and Content-Length is the body's 11 bytes.
    EXPECT_EQ(format_response(response, std::string("https://page.test")),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
              "Access-Control-Allow-Origin: https://page.test\r\nVary: Origin\r\n"
              "Connection: close\r\nContent-Length: 11\r\n\r\n{\"ok\":true}");
    // With no origin, the preflight carries no Allow-Origin line. The true argument adds the
    // private-network line.
    EXPECT_EQ(format_preflight(std::nullopt, true),
              "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Methods: POST,GET,OPTIONS\r\n"
              "Access-Control-Allow-Headers: Content-Type\r\n"
              "Access-Control-Allow-Private-Network: true\r\nVary: Origin\r\n"
              "Connection: close\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace vl::server
