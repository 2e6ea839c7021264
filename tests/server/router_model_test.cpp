// Router endpoints that reach a model server, against the model-server stand-in, and the
// download against a loopback file server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "model/process.h"
#include "privacy/state.h"
#include "router_fixture.h"
#include "server/router.h"
#include "tests/model/loopback_http.h"
#include "tests/model/test_support.h"

namespace vl::server {
namespace {

using namespace std::chrono_literals;

class RouterModelTest : public testing::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The program is installed at program_dir joined with model_server_name, the same path the
        // router names in its "llama-server not found" error, so /start_llama can spawn it there.
        program_ = settings_.model.program_dir / settings_.model.model_server_name;
        vl::test::install_stand_in(program_);
        const auto model = settings_.model.program_dir / "models" / "model.gguf";
        std::filesystem::create_directories(model.parent_path());
        // Writing any bytes makes the model file exist under models, so /start_llama in these
        // tests does not stop at "model not found".
        std::ofstream(model) << "gguf";
        // The port is picked before any server runs, and the URL is set from it so the spawned
        // program and the router's /check_llama agree on where to look.
        port_ = vl::test::free_loopback_port();
        settings_.model.model_server_url = "http://127.0.0.1:" + std::to_string(port_);
    }
    // Writes a named file into program_dir, beside the installed program; the tests use files such
    // as content, mode and answer to shape what that program replies.
    void write(const char* name, std::string_view text) {
        std::ofstream(settings_.model.program_dir / name) << text;
    }
    // Calls route_request directly with no socket and keeps only the body; RouterTest's answer
    // checks status and headers instead.
    std::string answer(std::string_view path, std::string_view body = {}) {
        return route_request(Request{"POST", std::string(path), std::string(body)}, state_,
                             settings_)
            .body;
    }

    // Runs the stand-in as the model server on the port, healthy.
    void run_model_server() {
        // The process is detached and not waited for, so its pid is kept in pid_ and TearDown
        // kills it.
        const model::platform::SpawnResult running = model::platform::spawn_detached_process(
            {program_.string(), "--port", std::to_string(port_)});
        // A fatal assertion here only returns from this helper, not from the calling test, which
        // then goes on against a server that may not be up.
        ASSERT_TRUE(running.started) << running.error;
        pid_ = running.pid;
        // Polls /check_llama through the router until it reports alive, so no test races the
        // server's startup.
        ASSERT_TRUE(
            vl::test::eventually([&] { return answer("/check_llama") == R"({"alive":true})"; }));
    }
    void TearDown() override {
        // pid_ stays 0 when no server was started, and the check matters because kill with pid 0
        // would signal the test's whole process group instead of one process.
        if (pid_ > 0) {
            ::kill(static_cast<pid_t>(pid_), SIGKILL);
        }
        TempDirTest::TearDown();
    }
    // Keeps, in log order, the lines of log_lines() that begin with the prefix.
    std::vector<std::string> log_lines_starting(std::string_view prefix) const {
        std::vector<std::string> lines;
        for (const std::string& line : log_lines()) {
            if (line.starts_with(prefix)) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::filesystem::path program_;
    int port_ = 0;
    long pid_ = 0;
    privacy::AppState state_;
};

TEST_F(RouterModelTest, AnswersFromARunningModelServer) {
    write("content", "[NAME] says \"hi\"\n");
    run_model_server();

    // The content file decides the model's reply: "Ann says hi" comes back as the file's text,
    // with its quotes escaped in the JSON and its trailing newline gone.
    EXPECT_EQ(answer("/anonymize", R"({"text":"Ann says hi"})"),
              R"({"ok":true,"text":"[NAME] says \"hi\""})");
    // With the server already alive, /start_llama answers plain ok, with no warning.
    EXPECT_EQ(answer("/start_llama"), R"({"ok":true})");
}

TEST_F(RouterModelTest, TellsWhenTheModelServerIsStillStarting) {
    // No server is started here, so /start_llama spawns the program itself with mode "never"; the
    // attempts and pauses are cut so the router's wait ends quickly and it answers with the
    // warning.
    write("mode", "never");
    settings_.model.stop_pause = 10ms;
    settings_.model.poll_pause = 50ms;
    settings_.model.poll_attempts = 2;
    EXPECT_EQ(answer("/start_llama"), R"({"ok":true,"warn":"starting in background"})");
}

// "prompt" reaches the model when it is a JSON string, even an empty one; of any other type
// it counts as absent and the fixed instruction is used.
TEST_F(RouterModelTest, HandsThePromptMemberToTheModel) {
    run_model_server();
    const std::string fixed = "You are a privacy filter.";
    struct Case {
        const char* name;
        std::string body;
        std::string prompt_start;
    };
    // Worked example: prompt "Hide names." gives "Hide names. Return ONLY the modified
    // text.\n\nText: Ann"; an empty prompt still gets the suffix, so the content starts with a
    // space.
    const Case cases[] = {
        {"no prompt", R"({"text":"Ann"})", fixed},
        {"a prompt", R"({"text":"Ann","prompt":"Hide names."})",
         "Hide names. Return ONLY the modified text.\n\nText: Ann"},
        {"an empty prompt", R"({"text":"Ann","prompt":""})",
         " Return ONLY the modified text.\n\nText: Ann"},
        {"a number", R"({"text":"Ann","prompt":7})", fixed},
        {"null", R"({"text":"Ann","prompt":null})", fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed first so a request written in an earlier case cannot satisfy this
        // one.
        std::filesystem::remove(settings_.model.program_dir / "request.json");
        // The reply is the same in every case, so only the recorded request.json tells the cases
        // apart.
        EXPECT_EQ(answer("/anonymize", c.body), R"({"ok":true,"text":"[NAME] says hi"})");
        // With no callback and exceptions turned off, bad JSON parses to a discarded value instead
        // of throwing, and is_object fails the test cleanly.
        const auto request = nlohmann::json::parse(
            vl::test::read_file(settings_.model.program_dir / "request.json"), nullptr, false);
        ASSERT_TRUE(request.is_object());
        const std::string content = request["messages"][0]["content"];
        EXPECT_TRUE(content.starts_with(c.prompt_start)) << content;
        // Every case ends with the text, so the prompt member only ever changes how the content
        // begins.
        EXPECT_TRUE(content.ends_with("Text: Ann")) << content;
    }
}

// A model answer the JSON reader cannot take, whatever the error, is a fallback.
TEST_F(RouterModelTest, AModelAnswerOutOfRangeFallsBackToTheList) {
    write("mode", "raw");
    // 1e999 overflows a double, so the JSON reader throws out_of_range.406 even though the content
    // member itself is well formed.
    write("answer", R"({"choices":[{"message":{"content":"[EMAIL]"}}],"t":1e999})");
    run_model_server();
    // The fallback tags the address by the regex rules, giving "mail [EMAIL]" rather than the
    // model's bare "[EMAIL]".
    EXPECT_EQ(answer("/anonymize", R"({"text":"mail bob@example.com"})"),
              R"({"ok":true,"text":"mail [EMAIL]"})");
    EXPECT_EQ(
        log_lines_starting("llama "),
        std::vector<std::string>{"llama fallback to regex: [json.exception.out_of_range.406]"});
}

// The answer comes while the transfer is still held; the download then runs to its end in
// the background, into the user's data folder, and a second request joins it.
TEST_F(RouterModelTest, StartsTheDownloadAndAnswersAtOnce) {
    std::filesystem::remove_all(settings_.model.program_dir / "models");
    // 64 KiB, so the payload is 65536 bytes and half of it is 32768.
    const std::string payload(64 * 1024, 'm');
    vl::test::Gate gate;
    vl::test::LoopbackServer source([&](int fd, const vl::test::HttpRequest&) {
        const std::string whole = vl::test::http_answer(200, payload);
        // half is where the last 32768 payload bytes begin, so the first write carries the headers
        // and exactly 32768 payload bytes.
        const std::size_t half = whole.size() - payload.size() / 2;
        vl::test::write_all(fd, std::string_view(whole).substr(0, half));
        // Holds the connection open for up to 20s, until gate.open, so the checks below see the
        // transfer stopped halfway.
        gate.wait(20s);
        vl::test::write_all(fd, std::string_view(whole).substr(half));
    });
    settings_.model.download_url = source.url("/model.gguf");
    // The file lands under dir_/data, not under program_dir/models, which was removed above.
    const std::filesystem::path model = dir_ / "data" / "vantoric-lab" / "models" / "model.gguf";

    EXPECT_EQ(answer("/download_model"), R"({"ok":true,"status":"downloading"})");
    EXPECT_TRUE(vl::test::eventually([&] {
        // 32768 of 986000000 bytes is about 0.003%, so pct reads 0.
        return answer("/download_progress") ==
               R"({"bytes":32768,"total":986000000,"pct":0,"done":false})";
    }));
    // A partial download does not count as the model: exists stays false while the transfer is
    // held.
    EXPECT_EQ(answer("/check_model"), R"({"exists":false,"size":0})");
    // A second request during the transfer also answers downloading; source.requests() being 1
    // below shows it joined the first transfer rather than starting another.
    EXPECT_EQ(answer("/download_model"), R"({"ok":true,"status":"downloading"})");
    gate.open();

    EXPECT_TRUE(vl::test::eventually(
        [&] { return !log_lines_starting("Model download complete").empty(); }));
    EXPECT_EQ(answer("/check_model"), R"({"exists":true,"size":65536})");
    EXPECT_EQ(answer("/download_progress"),
              R"({"bytes":65536,"total":986000000,"pct":0,"done":false})");
    EXPECT_EQ(source.requests(), 1);
    EXPECT_EQ(vl::test::read_file(model), payload);
    // Exactly one line starts with "Download", so the joining request logged nothing of its own.
    EXPECT_EQ(log_lines_starting("Download"),
              std::vector<std::string>{"Downloading model to " + model.string()});
}

}  // namespace
}  // namespace vl::server
