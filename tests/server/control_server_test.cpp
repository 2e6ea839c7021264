// The router behind the real listener, and the vantoric-control-server program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "privacy/state.h"
#include "router_fixture.h"
#include "server/control_server.h"
#include "tests/support/platform.h"

namespace vl::server {
namespace {

using namespace std::chrono_literals;
using testing::parse_answer;
using testing::RawClient;
using testing::round_trip;

// The fixture runs a ControlServer in front of the real router, sharing one AppState, so that a
// test can check the privacy flag that requests change.
class ControlServerTest : public testing::TempDirTest {
  protected:
    void start() {
        // The router is built over state_, the same object flag() reads, so a request that got
        // through would show up in the flag.
        server_ = std::make_unique<ControlServer>(make_router(state_, settings_), settings_);
        ASSERT_TRUE(server_->start());
        // The port is read back after start, because requests and their Host lines must name it.
        port_ = server_->port();
    }
    void TearDown() override {
        // The server is destroyed before the base fixture tears down, so its threads are gone
        // before that teardown runs.
        server_.reset();
        TempDirTest::TearDown();
    }
    std::string request(std::string_view method, std::string_view path, std::string_view body,
                        std::string_view extra = {}) const {
        return testing::make_request(port_, method, path, body, extra);
    }
    bool flag() {
        // Server threads write privacy_mode under this mutex, so reading it here takes the same
        // lock.
        std::lock_guard lock(state_->mutex);
        return state_->privacy_mode;
    }

    std::shared_ptr<privacy::AppState> state_ = std::make_shared<privacy::AppState>();
    std::unique_ptr<ControlServer> server_;
    std::uint16_t port_ = 0;
};

// Each case is a way another site could reach the switch. All must be refused, and the flag must
// stay false after every one of them.
TEST_F(ControlServerTest, OtherSitesCannotSwitchTheFlag) {
    start();
    const std::string enable = R"({"enabled":true})";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        // A form or no-cors fetch from any web page: text/plain, no preflight.
        {"simple post from another site",
         request("POST", "/set_privacy_mode", enable,
                 "Origin: https://evil.test\r\nContent-Type: text/plain\r\n"),
         403},
        // An <img> or <script> load carries no Origin at all.
        {"image load", request("GET", "/set_privacy_mode", enable), 405},
        // A form sent by a navigation may carry no Origin; the browser still names the site.
        {"navigation from another site",
         request("POST", "/set_privacy_mode", enable, "Sec-Fetch-Site: cross-site\r\n"), 403},
        {"rebound host name",
         "POST /set_privacy_mode HTTP/1.1\r\nHost: evil.test:" + std::to_string(port_) +
             "\r\nContent-Length: 16\r\n\r\n" + enable,
         403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is checked after each case, so any single request that switched it fails here
        // with that case's name.
        EXPECT_EQ(parse_answer(round_trip(port_, c.request)).status, c.status);
        EXPECT_FALSE(flag());
    }
    // This is checked once, after all the refusals: the log must contain no "REQ " text.
    EXPECT_EQ(log_text().find("REQ "), std::string::npos) << log_text();
}

// The head is sent alone and the body 150 ms later, so the server must wait for the rest of the
// body instead of acting on the head.
TEST_F(ControlServerTest, TheAppPageSwitchesTheFlagWithItsBodyArrivingLate) {
    start();
    const std::string full = request("POST", "/set_privacy_mode", R"({"enabled":true})",
                                     "Origin: https://page.test\r\n"
                                     "Content-Type: application/json\r\n");
    // The body starts just past the blank line: the offset of "\r\n\r\n" plus its 4 bytes.
    const std::size_t body_at = full.find("\r\n\r\n") + 4;
    RawClient client(port_);
    ASSERT_TRUE(client.send(full.substr(0, body_at)));
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(client.send(full.substr(body_at)));
    const testing::Answer answer = parse_answer(client.read_to_end());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true,"enabled":true})");
    // An allowed Origin is echoed back exactly as sent.
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "https://page.test");
    EXPECT_TRUE(flag());
    // A second request reads the state back through the router, confirming the switch was stored
    // and not just reported.
    EXPECT_EQ(parse_answer(round_trip(port_, request("POST", "/get_privacy_mode", ""))).body,
              R"({"enabled":true})");
}

// While start() holds the port, both entry points must fail to bind. run_control_server must log
// the failure and return instead of blocking, and start_control_server must return nullptr.
TEST_F(ControlServerTest, AFailedBindIsLoggedAndReturns) {
    start();
    Settings taken = settings_;
    taken.port = port_;
    run_control_server(std::make_shared<privacy::AppState>(), taken);
    EXPECT_EQ(start_control_server(std::make_shared<privacy::AppState>(), taken), nullptr);
    const std::string failed = "Failed to bind :" + std::to_string(port_);
    // Exactly one identical line is logged per failed attempt, and nothing else.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{failed, failed}));
}

// The program's server: logs where it listens, serves, and once stopped takes no connection.
TEST_F(ControlServerTest, TheProgramsServerServesUntilStopped) {
    // This is the program's own start path, not the fixture's start(), so its startup log line is
    // checked as well.
    const auto server = start_control_server(state_, settings_);
    ASSERT_NE(server, nullptr);
    port_ = server->port();
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"HTTP server on 127.0.0.1:" + std::to_string(port_)});
    EXPECT_EQ(parse_answer(round_trip(port_, request("POST", "/ping", ""))).status, 200);
    server->stop();
    // After stop, a fresh connection attempt to the same port must fail.
    EXPECT_FALSE(RawClient(port_).connected());
}

// The standalone program, started with a pipe on its standard output.
class Program : public test::Child {
  public:
    explicit Program(std::vector<std::string> args) : Child(with_program(std::move(args))) {}

  private:
    static std::vector<std::string> with_program(std::vector<std::string> args) {
        // The executable named by VANTORIC_CONTROL_SERVER is put in front as the first argument,
        // so callers pass only the options.
        args.insert(args.begin(), VANTORIC_CONTROL_SERVER);
        return args;
    }
};

TEST_F(ControlServerTest, TheProgramPrintsItsPortAndServes) {
    const std::string program_dir = settings_.model.program_dir.string();
    // With port 0 the system picks a port, and the program's first line on standard output names
    // it.
    Program first({"--port", "0", "--program-dir", program_dir});
    const std::string line = first.first_line(20s);
    ASSERT_FALSE(line.empty());
    const auto port = static_cast<std::uint16_t>(std::stoi(line));
    // The round trip through stoi and to_string rejects any line that is more than the bare
    // digits, which stoi alone would accept.
    EXPECT_EQ(std::to_string(port), line);

    const auto ask = [&](std::string_view path) {
        return parse_answer(round_trip(port, testing::make_request(port, "POST", path, ""))).body;
    };
    EXPECT_EQ(ask("/ping"), R"({"ok":true})");
    // The model is looked for in the user's data folder, unless the program directory has
    // one.
    EXPECT_EQ(ask("/check_model"), R"({"exists":false,"size":0})");
    // With no model in the program directory, the lookup path is under the data folder inside
    // dir_.
    const std::string in_data = (dir_ / "data" / "vantoric-lab" / "models" / "model.gguf").string();
    EXPECT_NE(log_text().find("check_model: exists=false path=" + in_data), std::string::npos);
    // Writing a 4-byte file into the program directory's models folder switches the lookup there,
    // and "size":4 matches the byte count.
    vl::test::write_file(settings_.model.program_dir / "models" / "model.gguf", "GGUF");
    EXPECT_EQ(ask("/check_model"), R"({"exists":true,"size":4})");
    EXPECT_NE(log_text().find("check_model: exists=true path=" + program_dir), std::string::npos);
    // The program and the test share the log, and its first line names the same port the program
    // printed.
    EXPECT_EQ(log_lines().at(0), "HTTP server on 127.0.0.1:" + line);

    Program second({"--port", line});
    // A second instance on a port already in use exits with status 1 and logs the bind failure.
    EXPECT_EQ(second.wait_exit(20s), 1);
    EXPECT_EQ(log_lines().back(), "Failed to bind :" + line);

    Program wrong({"--port", "http"});
    // A port that is not a number exits with status 2, apart from the bind failure's 1.
    EXPECT_EQ(wrong.wait_exit(20s), 2);
}

}  // namespace
}  // namespace vl::server
