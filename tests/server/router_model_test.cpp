// Router endpoints that reach a model server, against the model-server stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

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
        program_ = settings_.model.program_dir / model::platform::kModelServerProgramName;
        vl::test::install_stand_in(program_);
        const auto model = settings_.model.program_dir / "models" / "model.gguf";
        std::filesystem::create_directories(model.parent_path());
        std::ofstream(model) << "gguf";
        port_ = vl::test::free_loopback_port();
        settings_.model.model_server_url = "http://127.0.0.1:" + std::to_string(port_);
    }
    void write(const char* name, std::string_view text) {
        std::ofstream(settings_.model.program_dir / name) << text;
    }
    std::string answer(std::string_view path, std::string_view body = {}) {
        return route_request(Request{"POST", std::string(path), std::string(body)}, state_,
                             settings_)
            .body;
    }

    std::filesystem::path program_;
    int port_ = 0;
    privacy::AppState state_;
};

TEST_F(RouterModelTest, AnswersFromARunningModelServer) {
    write("content", "[NAME] says \"hi\"\n");
    const model::platform::SpawnResult running = model::platform::spawn_detached_process(
        {program_.string(), "--port", std::to_string(port_)});
    ASSERT_TRUE(running.started) << running.error;
    ASSERT_TRUE(
        vl::test::eventually([&] { return answer("/check_llama") == R"({"alive":true})"; }));

    EXPECT_EQ(answer("/anonymize", R"({"text":"Ann says hi"})"),
              R"({"ok":true,"text":"[NAME] says \"hi\""})");
    EXPECT_EQ(answer("/start_llama"), R"({"ok":true})");
}

TEST_F(RouterModelTest, TellsWhenTheModelServerIsStillStarting) {
    write("mode", "never");
    settings_.model.stop_pause = 10ms;
    settings_.model.poll_pause = 50ms;
    settings_.model.poll_attempts = 2;
    EXPECT_EQ(answer("/start_llama"), R"({"ok":true,"warn":"starting in background"})");
}

}  // namespace
}  // namespace vl::server
