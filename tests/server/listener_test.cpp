// The listener against real loopback sockets, with a recording handler in place of the
// router: what reaches the handler, what is refused before it, and with which answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.h"
#include "server/control_server.h"
#include "server/listener.h"

namespace vl::server {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::make_request;
using testing::parse_answer;
using testing::RawClient;
using testing::round_trip;

// Both allowed origins go into the settings below; the second uses a custom scheme, not https.
constexpr const char* kPageOrigin = "https://page.test";
constexpr const char* kAssetOrigin = "vantoric://localhost";

// More than the socket buffers of a loopback connection hold.
constexpr std::size_t kLargeAnswer = 16 << 20;

// Records what the handler was given. "/slow" waits until the gate opens, "/throw" fails,
// "/large" answers with kLargeAnswer bytes of text.
struct Recorder {
    // The handler runs on server threads while tests read from their own, so every field below is
    // guarded by this mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Request> seen;
    // This counts the /slow handlers that have started waiting, which wait_slow uses to know they
    // are all blocked.
    int running_slow = 0;
    bool gate_open = false;

    Response handle(const Request& request) {
        std::unique_lock lock(mutex);
        // The request is recorded before any branch, so even a /throw request counts as having
        // reached the handler.
        seen.push_back(request);
        if (request.path == "/throw") {
            throw std::runtime_error("handler failed");
        }
        if (request.path == "/slow") {
            ++running_slow;
            changed.notify_all();
            // The wait releases the mutex, so other handlers can still record their requests while
            // a /slow one is blocked.
            changed.wait(lock, [&] { return gate_open; });
        }
        if (request.path == "/utf8") {
            return json_response(200, "{\"text\":\"\xC3\xA9\"}");
        }
        if (request.path == "/large") {
            // The body is kLargeAnswer bytes wrapped in 11 bytes of JSON: 9 for {"text":" and 2
            // for "}.
            return json_response(200, "{\"text\":\"" + std::string(kLargeAnswer, 'a') + "\"}");
        }
        // By default the answer reports the received body's size in bytes.
        return json_response(200, "{\"bytes\":" + std::to_string(request.body.size()) + "}");
    }
    // Opening the gate frees every /slow handler that is waiting, and lets any later one pass
    // straight through.
    void open_gate() {
        std::lock_guard lock(mutex);
        gate_open = true;
        changed.notify_all();
    }
    bool wait_slow(int count) {
        std::unique_lock lock(mutex);
        // The wait is bounded at 10 s, and it returns false on timeout so the caller's ASSERT
        // fails instead of hanging.
        return changed.wait_for(lock, 10s, [&] { return running_slow >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
    Request last() {
        std::lock_guard lock(mutex);
        return seen.back();
    }
};

class ListenerTest : public ::testing::Test {
  protected:
    // Port 0 lets the system choose a port. The 3 s deadlines and 500 ms linger keep the timing
    // tests short.
    static Settings test_settings() {
        Settings settings;
        settings.port = 0;
        settings.request_deadline = 3s;
        settings.write_deadline = 3s;
        settings.linger_time = 500ms;
        settings.allowed_origins = {Origin::of_url(kPageOrigin).value(),
                                    Origin::of_url(kAssetOrigin).value()};
        return settings;
    }

    void start(Settings settings = test_settings()) {
        server_ = std::make_unique<ControlServer>(
            [this](const Request& request) { return recorder_.handle(request); }, settings);
        ASSERT_TRUE(server_->start());
        port_ = server_->port();
    }

    void TearDown() override {
        // The gate is opened before the server is destroyed, so no /slow handler is left waiting
        // while the server shuts down.
        recorder_.open_gate();
        server_.reset();
    }

    // The Host line names the real port, which is what the listener accepts.
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
    std::string post(std::string_view path, std::string_view body = {},
                     std::string_view extra = {}) const {
        return make_request(port_, "POST", path, body, extra);
    }

    Recorder recorder_;
    std::unique_ptr<ControlServer> server_;
    std::uint16_t port_ = 0;
};

// Every answer ends the connection and varies by Origin; refusals carry a JSON error.
void expect_common_shape(const Answer& answer) {
    EXPECT_EQ(answer.header("Connection"), "close");
    EXPECT_EQ(answer.header("Vary"), "Origin");
    // Content-Length must equal the body's size in bytes as received.
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(answer.body.size()));
    if (answer.status != 200) {
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        // A position of 0 from rfind with start 0 means the body begins with the error prefix.
        EXPECT_EQ(answer.body.rfind("{\"error\":\"", 0), 0u) << answer.body;
    }
}

// Each case uses a fresh connection. Comparing the handler's count before and after shows whether
// the request got past the checks.
TEST_F(ListenerTest, ChecksEveryRequestBeforeTheHandlerRuns) {
    start();
    const std::string port = std::to_string(port_);
    const std::string h = host();
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* path;  // what the handler saw, or nullptr when it must not run
        const char* allow_origin = nullptr;
    };
    // The case list also records how each refusal is classed. An origin on another port, a null
    // origin, or another site without Origin gets 403, as does a wrong or missing Host. Two Host
    // lines, malformed syntax, chunked bodies and conflicting lengths get 400. A GET or a
    // lower-case method gets 405. An allowed Origin wins even over a cross-site Sec-Fetch-Site.
    const std::vector<Case> cases = {
        {"plain post", "POST /x HTTP/1.1\r\n" + h + "Content-Length: 2\r\n\r\nhi", 200, "/x"},
        {"no body", "POST /x HTTP/1.1\r\n" + h + "\r\n", 200, "/x"},
        {"http 1.0", "POST /x HTTP/1.0\r\n" + h + "\r\n", 200, "/x"},
        {"localhost in any case", "POST /x HTTP/1.1\r\nHost: LocalHost:" + port + "\r\n\r\n", 200,
         "/x"},
        {"target kept as sent", "POST /a%20b?x=1 HTTP/1.1\r\n" + h + "\r\n", 200, "/a%20b?x=1"},
        {"absolute target kept", "POST http://127.0.0.1:" + port + "/x HTTP/1.1\r\n" + h + "\r\n",
         200, nullptr},
        {"same length twice",
         "POST /x HTTP/1.1\r\n" + h + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nhi", 200,
         "/x"},
        {"page origin", "POST /x HTTP/1.1\r\n" + h + "Origin: https://page.test\r\n\r\n", 200, "/x",
         kPageOrigin},
        {"asset origin", "POST /x HTTP/1.1\r\n" + h + "Origin: vantoric://localhost\r\n\r\n", 200,
         "/x", kAssetOrigin},
        {"foreign origin", "POST /x HTTP/1.1\r\n" + h + "Origin: https://evil.test\r\n\r\n", 403,
         nullptr},
        {"origin with another port",
         "POST /x HTTP/1.1\r\n" + h + "Origin: https://page.test:8443\r\n\r\n", 403, nullptr},
        {"null origin", "POST /x HTTP/1.1\r\n" + h + "Origin: null\r\n\r\n", 403, nullptr},
        // Browsers name the requesting site even where they send no Origin.
        {"other site without origin",
         "POST /x HTTP/1.1\r\n" + h + "Sec-Fetch-Site: cross-site\r\n\r\n", 403, nullptr},
        {"sibling site without origin",
         "POST /x HTTP/1.1\r\n" + h + "Sec-Fetch-Site: Same-Site\r\n\r\n", 403, nullptr},
        {"preflight from another site without origin",
         "OPTIONS /x HTTP/1.1\r\n" + h + "Sec-Fetch-Site: cross-site\r\n\r\n", 403, nullptr},
        {"same origin without origin",
         "POST /x HTTP/1.1\r\n" + h + "Sec-Fetch-Site: same-origin\r\n\r\n", 200, "/x"},
        {"typed by the user", "POST /x HTTP/1.1\r\n" + h + "Sec-Fetch-Site: none\r\n\r\n", 200,
         "/x"},
        {"page origin from another site",
         "POST /x HTTP/1.1\r\n" + h +
             "Origin: https://page.test\r\nSec-Fetch-Site: cross-site\r\n\r\n",
         200, "/x", kPageOrigin},
        {"host of another port", "POST /x HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403, nullptr},
        {"rebound host name", "POST /x HTTP/1.1\r\nHost: evil.test:" + port + "\r\n\r\n", 403,
         nullptr},
        {"no host", "POST /x HTTP/1.1\r\n\r\n", 403, nullptr},
        {"two hosts", "POST /x HTTP/1.1\r\n" + h + h + "\r\n", 400, nullptr},
        {"get", "GET /x HTTP/1.1\r\n" + h + "\r\n", 405, nullptr},
        {"get from the page", "GET /x HTTP/1.1\r\n" + h + "Origin: https://page.test\r\n\r\n", 405,
         nullptr, kPageOrigin},
        {"lower-case method", "post /x HTTP/1.1\r\n" + h + "\r\n", 405, nullptr},
        {"no version", "POST /x\r\n" + h + "\r\n", 400, nullptr},
        {"two blanks", "POST  /x HTTP/1.1\r\n" + h + "\r\n", 400, nullptr},
        {"other protocol", "POST /x HTTP/2.0\r\n" + h + "\r\n", 400, nullptr},
        {"control byte in target", "POST /a\x01z HTTP/1.1\r\n" + h + "\r\n", 400, nullptr},
        {"bare line feed", "POST /x HTTP/1.1\n" + h + "\r\n", 400, nullptr},
        {"header without colon", "POST /x HTTP/1.1\r\n" + h + "Nonsense\r\n\r\n", 400, nullptr},
        {"blank before colon", "POST /x HTTP/1.1\r\nHost : 127.0.0.1:" + port + "\r\n\r\n", 400,
         nullptr},
        {"folded header", "POST /x HTTP/1.1\r\n" + h + "X-A: 1\r\n 2\r\n\r\n", 400, nullptr},
        {"chunked body",
         "POST /x HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", 400,
         nullptr},
        {"negative length", "POST /x HTTP/1.1\r\n" + h + "Content-Length: -1\r\n\r\n", 400,
         nullptr},
        {"conflicting lengths",
         "POST /x HTTP/1.1\r\n" + h + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nhi", 400,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = recorder_.count();
        const Answer answer = parse_answer(round_trip(port_, c.request));
        EXPECT_EQ(answer.status, c.status) << answer.head;
        expect_common_shape(answer);
        // Allow-Origin appears only for an allowed origin, even on its 405, and never for anything
        // else.
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"),
                  c.allow_origin ? std::optional<std::string>(c.allow_origin) : std::nullopt);
        if (c.status == 405) {
            // A 405 answer names the methods the listener does accept.
            EXPECT_EQ(answer.header("Allow"), "POST, OPTIONS");
        }
        if (c.status != 200) {
            EXPECT_EQ(recorder_.count(), before) << "the handler ran";
        } else {
            ASSERT_EQ(recorder_.count(), before + 1);
            if (c.path != nullptr) {
                EXPECT_EQ(recorder_.last().path, c.path);
            }
            // Only POST ever reaches the handler; OPTIONS is answered by the listener itself.
            EXPECT_EQ(recorder_.last().method, "POST");
        }
    }
}

TEST_F(ListenerTest, ReadsRequestsThatArriveInPieces) {
    start();
    // The body is over 3000 bytes and includes the two-byte é, so it spans many reads.
    const std::string body = "{\"text\":\"caf\xC3\xA9 " + std::string(3000, 'x') + "\"}";
    const std::string request = post("/split", body);
    const std::size_t head_end = request.find("\r\n\r\n");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"head, then body", {request.substr(0, head_end + 4), request.substr(head_end + 4)}},
        {"empty line split",
         {request.substr(0, head_end + 1), request.substr(head_end + 1, 2),
          request.substr(head_end + 3, 100), request.substr(head_end + 103)}},
        {"byte by byte", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pieces = c.pieces;
        if (pieces.empty()) {
            // The byte-by-byte case uses a short request, to keep the number of sends small.
            const std::string small = post("/split", "{\"a\":1}");
            for (const char byte : small) {
                pieces.emplace_back(1, byte);
            }
        }
        RawClient client(port_);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            ASSERT_TRUE(client.send(pieces[i]));
            // Lists of fewer than 10 pieces pause 100 ms between sends so each arrives separately.
            // The byte-by-byte list pauses only 1 ms each. For two pieces, the pauses are 100 ms,
            // then 1 ms.
            std::this_thread::sleep_for(i + 1 < pieces.size() && pieces.size() < 10 ? 100ms : 1ms);
        }
        const Answer answer = parse_answer(client.read_to_end());
        EXPECT_EQ(answer.status, 200);
        const Request seen = recorder_.last();
        // The piece count tells the cases apart: fewer than 10 means the large body was sent.
        EXPECT_EQ(seen.body, pieces.size() < 10 ? body : "{\"a\":1}");
    }
}

// The request with its Content-Length value replaced.
std::string with_length(std::string request, std::string_view length) {
    // 16 is the length of "Content-Length: ". The digits up to the line's "\r\n" are replaced.
    const std::size_t at = request.find("Content-Length: ") + 16;
    return request.replace(at, request.find("\r\n", at) - at, length);
}

TEST_F(ListenerTest, LimitsTheWholeRequestTo16384Bytes) {
    start();
    // The listener's limit must be the same 16384 bytes the arithmetic below assumes.
    ASSERT_EQ(kMaxRequestBytes, 16384u);
    const std::string empty = post("/big", "");
    // The Content-Length line grows from "0" to five digits.
    const std::size_t head_size = empty.size() + 4;
    const std::string at_limit = post("/big", std::string(kMaxRequestBytes - head_size, 'a'));
    const std::string past_limit = post("/big", std::string(kMaxRequestBytes - head_size + 1, 'a'));
    // These checks confirm the arithmetic: one request lands exactly on the limit and one lands
    // one byte past it.
    ASSERT_EQ(at_limit.size(), kMaxRequestBytes);
    ASSERT_EQ(past_limit.size(), kMaxRequestBytes + 1);

    Answer answer = parse_answer(round_trip(port_, at_limit));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(recorder_.last().body.size(), kMaxRequestBytes - head_size);

    const std::size_t before = recorder_.count();
    struct Case {
        const char* name;
        std::string request;
    };
    const std::vector<Case> cases = {
        {"body one byte past", past_limit},
        {"declared length far past", with_length(post("/big", ""), "99999999999999999999999999")},
        // 2^64 + 1: one byte once wrapped, which this one-byte body would satisfy.
        {"declared length past 2^64", with_length(post("/big", "x"), "18446744073709551617")},
        {"head without end",
         "POST /big HTTP/1.1\r\n" + host() + "X-Fill: " + std::string(kMaxRequestBytes, 'f')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = parse_answer(round_trip(port_, c.request));
        EXPECT_EQ(answer.status, 413);
        EXPECT_EQ(answer.body, R"({"error":"request too large"})");
    }
    // None of the oversized requests reached the handler.
    EXPECT_EQ(recorder_.count(), before);
}

TEST_F(ListenerTest, EndsRequestsThatDoNotArriveInTime) {
    Settings settings = test_settings();
    // A one-second deadline keeps these timeout cases quick.
    settings.request_deadline = 1s;
    start(settings);
    const std::string request = post("/late", "{\"a\":1}");
    struct Case {
        const char* name;
        std::string sent;
        bool end_stream;
        int status;
        const char* body;
    };
    // Silence, a partial head and a body one byte short all get 408 once the deadline passes.
    // Closing the write side after a partial head gets 400 instead.
    const std::vector<Case> cases = {
        {"silent", "", false, 408, R"({"error":"request timeout"})"},
        {"half a head", request.substr(0, 20), false, 408, R"({"error":"request timeout"})"},
        {"body short", request.substr(0, request.size() - 1), false, 408,
         R"({"error":"request timeout"})"},
        {"half a head, then end", request.substr(0, 20), true, 400,
         R"({"error":"incomplete request"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port_);
        ASSERT_TRUE(client.send(c.sent));
        if (c.end_stream) {
            // Shutting down only the write side signals end of stream while the answer can still
            // be read.
            client.shutdown_write();
        }
        // The 10 s read bound is well past the 1 s deadline, so a missing answer shows up as a
        // failure rather than a hang.
        const Answer answer = parse_answer(client.read_to_end(10s));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(ListenerTest, AnswersExpectContinueBeforeTheBody) {
    start();
    const std::string request = post("/upload", "{\"a\":1}", "Expect: 100-continue\r\n");
    const std::size_t body_at = request.find("\r\n\r\n") + 4;
    RawClient client(port_);
    ASSERT_TRUE(client.send(request.substr(0, body_at)));
    // 25 bytes is exactly the length of the interim line plus its blank line. It must arrive
    // before any body is sent.
    EXPECT_EQ(client.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(client.send(request.substr(body_at)));
    EXPECT_EQ(parse_answer(client.read_to_end()).status, 200);
    EXPECT_EQ(recorder_.last().body, "{\"a\":1}");
}

// Preflights are answered by the listener and compared byte for byte. The private-network line
// appears only when asked for. A refused preflight carries no CORS fields, and the handler never
// runs.
TEST_F(ListenerTest, AnswersPreflightForAllowedOriginsOnly) {
    start();
    const std::string ask =
        "OPTIONS /set_privacy_mode HTTP/1.1\r\n" + host() +
        "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n";
    const std::string allowed_lines =
        "HTTP/1.1 200 OK\r\n"
        "Access-Control-Allow-Origin: https://page.test\r\n"
        "Access-Control-Allow-Methods: POST,GET,OPTIONS\r\n"
        "Access-Control-Allow-Headers: Content-Type\r\n";
    const std::string closing = "Vary: Origin\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

    EXPECT_EQ(round_trip(port_, ask + "Origin: https://page.test\r\n\r\n"),
              allowed_lines + closing);
    EXPECT_EQ(round_trip(port_, ask + "Origin: https://page.test\r\n"
                                      "Access-Control-Request-Private-Network: true\r\n\r\n"),
              allowed_lines + "Access-Control-Allow-Private-Network: true\r\n" + closing);

    const Answer refused =
        parse_answer(round_trip(port_, ask + "Origin: https://evil.test\r\n\r\n"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.head.find("Access-Control-"), std::string::npos) << refused.head;
    EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(ListenerTest, WritesTheAnswerWithItsLengthInBytes) {
    start();
    const std::string answer =
        round_trip(port_, post("/utf8", "", "Origin: https://page.test\r\n"));
    // Content-Length 13 counts bytes: é takes two, so counting characters would give 12.
    EXPECT_EQ(answer,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: application/json\r\n"
              "Access-Control-Allow-Origin: https://page.test\r\n"
              "Vary: Origin\r\n"
              "Connection: close\r\n"
              "Content-Length: 13\r\n"
              "\r\n"
              "{\"text\":\"\xC3\xA9\"}");
}

TEST_F(ListenerTest, ServesQuickRequestsWhileSlowOnesRun) {
    start();
    constexpr int kSlow = 4;
    std::vector<std::future<Answer>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::async(
            std::launch::async, [this] { return parse_answer(round_trip(port_, post("/slow"))); }));
    }
    // The test waits until all four slow handlers are blocked inside the handler before starting
    // the quick clients.
    ASSERT_TRUE(recorder_.wait_slow(kSlow));

    constexpr int kClients = 8;
    constexpr int kEach = 25;
    std::vector<std::future<int>> quick;
    for (int i = 0; i < kClients; ++i) {
        // Eight clients each send 25 requests one after another, and every one must get 200 while
        // the slow handlers stay blocked.
        quick.push_back(std::async(std::launch::async, [this] {
            int ok = 0;
            for (int j = 0; j < kEach; ++j) {
                ok += parse_answer(round_trip(port_, post("/quick", "{}"))).status == 200 ? 1 : 0;
            }
            return ok;
        }));
    }
    for (auto& f : quick) {
        EXPECT_EQ(f.get(), kEach);
    }
    // Opening the gate lets the blocked handlers finish, and each slow request still gets 200.
    recorder_.open_gate();
    for (auto& f : slow) {
        EXPECT_EQ(f.get().status, 200);
    }
}

TEST_F(ListenerTest, RunsAtMostMaxWorkersRequestsAtOnce) {
    Settings settings = test_settings();
    settings.max_workers = 2;
    start(settings);
    auto slow1 = std::async(std::launch::async,
                            [this] { return parse_answer(round_trip(port_, post("/slow"))); });
    auto slow2 = std::async(std::launch::async,
                            [this] { return parse_answer(round_trip(port_, post("/slow"))); });
    ASSERT_TRUE(recorder_.wait_slow(2));

    RawClient waiting(port_);
    ASSERT_TRUE(waiting.send(post("/quick")));
    // With both workers blocked, the third request must get no bytes within 300 ms; it is answered
    // only after the gate opens.
    EXPECT_FALSE(waiting.readable_within(300ms)) << "a third request ran beside two workers";
    recorder_.open_gate();
    EXPECT_EQ(parse_answer(waiting.read_to_end()).status, 200);
    EXPECT_EQ(slow1.get().status, 200);
    EXPECT_EQ(slow2.get().status, 200);
}

TEST_F(ListenerTest, IdleConnectionsHoldNoWorker) {
    Settings settings = test_settings();
    settings.max_workers = 1;
    start(settings);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<RawClient>(port_));
        // Even-numbered connections send nothing and odd ones send a partial head, so both kinds
        // of idle connection are covered.
        ASSERT_TRUE(idle.back()->send(i % 2 == 0 ? "" : "POST /x HTTP/1.1\r\n"));
    }
    // With a single worker, a full request is still served beside 50 idle connections.
    EXPECT_EQ(parse_answer(round_trip(port_, post("/quick"))).status, 200);
}

TEST_F(ListenerTest, NewConnectionsWaitWhileTheConnectionCapIsReached) {
    Settings settings = test_settings();
    settings.max_connections = 2;
    settings.request_deadline = 500ms;
    start(settings);
    RawClient idle1(port_);
    RawClient idle2(port_);
    // The pause lets the two idle connections reach the server before the third.
    std::this_thread::sleep_for(50ms);
    RawClient third(port_);
    ASSERT_TRUE(third.connected());
    // The third connection is accepted and sends its request. It is answered only after the idle
    // connections time out with 408 at the 500 ms deadline.
    ASSERT_TRUE(third.send(post("/quick")));
    // Served once the idle ones have timed out, not refused.
    EXPECT_EQ(parse_answer(third.read_to_end()).status, 200);
    EXPECT_EQ(parse_answer(idle1.read_to_end()).status, 408);
    EXPECT_EQ(parse_answer(idle2.read_to_end()).status, 408);
}

// A client that sends more than its request still gets the whole answer: the connection
// lingers after the answer, reading what comes, instead of being reset while the answer is
// still on its way.
TEST_F(ListenerTest, AnswerSurvivesBytesSentBeyondTheRequest) {
    start();
    RawClient client(port_);
    // 64 KiB of extra bytes follow the request. The pause lets them arrive while the 16 MiB answer
    // is being written.
    ASSERT_TRUE(client.send(post("/large", "hi") + std::string(64 * 1024, 'z')));
    std::this_thread::sleep_for(200ms);
    const Answer answer = parse_answer(client.read_to_end());
    EXPECT_EQ(answer.status, 200);
    // The whole large body arrives: kLargeAnswer bytes plus the 11 bytes of JSON around them.
    EXPECT_EQ(answer.body.size(), kLargeAnswer + 11);
}

TEST_F(ListenerTest, AFailingHandlerEndsOnlyItsConnection) {
    start();
    RawClient client(port_);
    ASSERT_TRUE(client.send(post("/throw")));
    // The throwing handler's connection ends with no bytes at all.
    EXPECT_EQ(client.read_to_end(), "");
    // A following request is still served, so the failure ended only that one connection.
    EXPECT_EQ(parse_answer(round_trip(port_, post("/quick"))).status, 200);
}

TEST_F(ListenerTest, ASecondListenerCannotTakeTheSamePort) {
    start();
    Settings settings = test_settings();
    settings.port = port_;
    HttpListener second(settings, [](const Request&) { return json_response(200, "{}"); });
    // A second listener on the same port fails to bind and reports a non-empty error, while the
    // first keeps serving.
    EXPECT_FALSE(second.bind());
    EXPECT_NE(second.bind_error(), "");
    EXPECT_EQ(parse_answer(round_trip(port_, post("/quick"))).status, 200);
}

}  // namespace
}  // namespace vl::server
