// The HTTP client and the liveness verdict built on it.
#include "model/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "model/runtime.h"
#include "tests/model/loopback_http.h"
#include "tests/model/test_support.h"

namespace vl::model {
namespace {

using test::http_answer;
using test::HttpRequest;

// Alive needs a completed transfer, whatever its HTTP status, and "ok" in the text.
TEST(CheckLlama, VerdictFromTransferAndText) {
    // Status and body the /health handler answers with, and the verdict check_llama must reach.
    struct Case {
        int status;
        std::string body;
        bool alive;
    };
    // Traced: 500 with "ok" is alive, so the status is ignored. "OK" is not alive, so the match is
    // case-sensitive. "token" is alive as it contains "ok", so no JSON field is read.
    const Case cases[] = {
        {200, R"({"status":"ok"})", true},
        {500, R"({"status":"ok"})", true},
        {200, "token", true},
        {503, R"({"status":"loading model"})", false},
        {200, "OK", false},
        {200, "", false},
    };
    // A fresh server per case, so each check sees only its own answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Other paths get 404, so the verdict only holds if the check probes /health.
        test::LoopbackServer server([&](int fd, const HttpRequest& request) {
            test::write_all(fd, request.path == "/health" ? http_answer(c.status, c.body)
                                                          : http_answer(404, ""));
        });
        EXPECT_EQ(check_llama(test::test_settings("/nonexistent", server.port())), c.alive);
    }
}

// The port was bound and released again, so nothing accepts and no transfer completes.
TEST(CheckLlama, NothingListeningIsNotAlive) {
    EXPECT_FALSE(check_llama(test::test_settings("/nonexistent", test::free_loopback_port())));
}

// A body that says ok but arrives too slowly is a failed transfer.
TEST(CheckLlama, AnswerPastTheLimitIsNotAlive) {
    // Never opened by the handler; it holds the connection with the body cut short.
    test::Gate never;
    test::LoopbackServer server([&](int fd, const HttpRequest&) {
        // Content-Length announces 20 bytes but fewer follow, so the body never completes.
        test::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"status\":\"ok\"");
        // Stalls 3 s, past the 1 s probe limit, so the client gives up mid-body.
        never.wait(std::chrono::seconds(3));
    });
    Settings settings = test::test_settings("/nonexistent", server.port());
    settings.check_probe_limit = std::chrono::seconds(1);
    EXPECT_FALSE(check_llama(settings));
    // Releases the handler so the server's destructor can join its thread without waiting out the
    // 3 s.
    never.open();
}

// Loopback requests never take a proxy from the environment.
TEST(HttpClient, LoopbackBypassesTheEnvironmentsProxy) {
    test::LoopbackServer server(
        [](int fd, const HttpRequest&) { test::write_all(fd, http_answer(200, "direct")); });
    // Nothing listens on the proxy port, so a transfer routed through the proxy would fail.
    const int dead = test::free_loopback_port();
    const std::string proxy = "http://127.0.0.2:" + std::to_string(dead);
    HttpResponse response;
    {
        // Both spellings are set, and both are restored when the scope ends.
        const test::ScopedEnv lower("http_proxy", proxy);
        const test::ScopedEnv upper("HTTP_PROXY", proxy);
        response = http_get(server.url("/"), std::chrono::seconds(5));
    }
    EXPECT_TRUE(response.transferred) << response.error;
    EXPECT_EQ(response.body, "direct");
}

TEST(HttpClient, PostSendsTheBodyAsJson) {
    HttpRequest received;
    test::LoopbackServer server([&](int fd, const HttpRequest& request) {
        received = request;
        test::write_all(fd, http_answer(201, "{}"));
    });
    // Over 5000 bytes plus a quote, a multibyte UTF-8 arrow and a newline, to show the body
    // arrives byte for byte, unescaped.
    const std::string body = std::string(5000, 'a') + "\"\xE2\x86\x92\n";
    const HttpResponse response =
        http_post_json(server.url("/v1/x"), body, std::chrono::seconds(5));
    EXPECT_TRUE(response.transferred);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/v1/x");
    EXPECT_EQ(received.body, body);
    // Adding CRLF lets the last header match the same CRLF-bounded pattern; the request line
    // supplies the leading CRLF for the first.
    EXPECT_NE((received.head + "\r\n").find("\r\nContent-Type: application/json\r\n"),
              std::string::npos)
        << received.head;
    // Without "Expect:" the client sends the body straight away instead of waiting for a 100
    // Continue.
    EXPECT_EQ(received.head.find("Expect:"), std::string::npos);  // sent at once
}

TEST(HttpClient, HostAndPortOfAUrl) {
    struct Case {
        std::string url;
        std::optional<HostPort> expected;
    };
    // Missing port gives "80"; IPv6 brackets are stripped from the host.
    const Case cases[] = {
        {"http://127.0.0.1:8080", HostPort{"127.0.0.1", "8080"}},
        {"http://localhost", HostPort{"localhost", "80"}},
        {"http://[::1]:9000", HostPort{"::1", "9000"}},
        {"not a url", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<HostPort> parsed = parse_host_port(c.url);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->host, c.expected->host);
            EXPECT_EQ(parsed->port, c.expected->port);
        }
    }
}

}  // namespace
}  // namespace vl::model
