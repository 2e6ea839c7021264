// The model-server supervisor on Windows, end to end: the Task Scheduler is the stand-in
// schtasks.exe beside this test program (which the supervisor finds before the system's),
// and the task it runs is the model-server stand-in installed as llama-server.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text_win32.h"
#include "model/process.h"
#include "model/runtime.h"
#include "tests/model/loopback_http.h"
#include "tests/model/test_support.h"

namespace vl::model {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string user_name() {
    wchar_t name[256];
    DWORD length = 256;
    return ::GetUserNameW(name, &length) ? win32::to_utf8(name) : "";
}

class SupervisorTest : public ::testing::Test {
  protected:
    const fs::path scheduler_dir = test::executable_path().parent_path();
    test::ScopedTempDir dir;
    int port = test::free_loopback_port();
    Settings settings = fast_settings(dir.path() / "root dir");  // a blank inside, on purpose
    fs::path program_dir = settings.program_dir;
    fs::path program = program_dir / settings.model_server_name;
    fs::path model = program_dir / "models" / "model.gguf";

    Settings fast_settings(const fs::path& root) const {
        Settings s = test::test_settings(root, port);
        s.stop_pause = std::chrono::milliseconds(50);
        s.poll_pause = std::chrono::milliseconds(100);
        s.poll_attempts = 100;
        return s;
    }

    void SetUp() override { clear_scheduler(); }
    void TearDown() override {
        platform::kill_own_processes_named(settings.model_server_name);
        clear_scheduler();
    }

    void clear_scheduler() {
        for (const char* name : {"schtasks-calls", "schtasks-fail", "task-ZEBLlama"}) {
            std::error_code ec;
            fs::remove(scheduler_dir / name, ec);
        }
    }

    void install(std::string_view mode, int ready_after_ms = 0) {
        test::install_stand_in(program);
        test::write_file(program_dir / "mode", mode);
        test::write_file(program_dir / "ready_after_ms", std::to_string(ready_after_ms));
        test::write_file(model, "GGUF");
    }

    std::vector<json> scheduler_calls() const {
        std::vector<json> calls;
        for (const std::string& line : lines_of(scheduler_dir / "schtasks-calls")) {
            calls.push_back(json::parse(line));
        }
        return calls;
    }
};

// The task runs as the current user without the highest run level, and its command line
// carries the program's path and every argument quoted, blanks and all.
TEST_F(SupervisorTest, StartsTheServerThroughATaskOfTheCurrentUser) {
    install("healthy", 300);
    EXPECT_EQ(start_llama(settings).status, StartStatus::Started);
    EXPECT_TRUE(check_llama(settings));

    const std::vector<std::string> expected_argv = {program.string(),
                                                    "-m",
                                                    model.string(),
                                                    "--port",
                                                    std::to_string(port),
                                                    "--host",
                                                    "127.0.0.1",
                                                    "-c",
                                                    "2048",
                                                    "-n",
                                                    "512",
                                                    "--log-disable",
                                                    "-ngl",
                                                    "0"};
    EXPECT_EQ(lines_of(program_dir / "argv"), expected_argv);
    EXPECT_EQ(lines_of(program_dir / "starts").size(), 1u);

    const std::vector<json> calls = scheduler_calls();
    ASSERT_EQ(calls.size(), 2u);
    const json& create = calls[0];
    ASSERT_EQ(create.size(), 13u) << create.dump();
    EXPECT_EQ(create[0], "/Create");
    EXPECT_EQ(create[1], "/TN");
    EXPECT_EQ(create[2], "ZEBLlama");
    EXPECT_EQ(create[3], "/TR");
    const std::string command = create[4];
    EXPECT_EQ(command.rfind("\"" + program.string() + "\" -m \"" + model.string() + "\" ", 0), 0u)
        << command;
    EXPECT_EQ((std::vector<json>(create.begin() + 5, create.begin() + 11)),
              (std::vector<json>{"/SC", "ONCE", "/ST", "00:00", "/F", "/RU"}));
    const std::string account = create[11];
    EXPECT_TRUE(account.ends_with("\\" + user_name())) << account;
    EXPECT_EQ(create[12], "/IT");
    for (const json& call : calls) {
        for (const json& argument : call) {
            EXPECT_NE(argument, "SYSTEM");
            EXPECT_NE(argument, "/RL");
            EXPECT_NE(argument, "HIGHEST");
        }
    }
    EXPECT_EQ(calls[1], (json{"/Run", "/TN", "ZEBLlama"}));

    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "llama-server started: " + program.string());
    EXPECT_TRUE(log[2].starts_with("llama-server ready after ")) << log[2];
}

// A task of that name left from before may run something else: a failed registration
// runs nothing.
TEST_F(SupervisorTest, AFailedRegistrationRunsNoTask) {
    install("healthy");
    test::write_file(scheduler_dir / "schtasks-fail", "/Create");
    settings.poll_attempts = 3;
    EXPECT_EQ(start_llama(settings).status, StartStatus::StartingInBackground);
    const std::vector<json> calls = scheduler_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], "/Create");
    EXPECT_FALSE(fs::exists(program_dir / "starts"));
    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1],
              "llama-server start failed: schtasks /Create failed with status 1: ERROR: Access is "
              "denied.");
}

// A stale model server of this user, wherever its file lies, is ended before the start.
TEST_F(SupervisorTest, StaleInstancesAreStoppedFirst) {
    install("healthy");
    const fs::path old_program = dir.path() / "old" / settings.model_server_name;
    test::install_stand_in(old_program);
    test::write_file(old_program.parent_path() / "mode", "never");
    const platform::SpawnResult stale =
        platform::spawn_detached_process({old_program.string(), "--port", "0"});
    ASSERT_TRUE(stale.started) << stale.error;
    ASSERT_TRUE(test::eventually([&] { return fs::exists(old_program.parent_path() / "port"); }));

    EXPECT_EQ(start_llama(settings).status, StartStatus::Started);
    EXPECT_FALSE(test::process_alive(stale.pid));
    EXPECT_EQ(lines_of(program_dir / "starts").size(), 1u);
}

// schtasks takes at most 261 characters for the task's command line: a longer one is
// refused before anything is registered.
TEST_F(SupervisorTest, ACommandLineTooLongForTheSchedulerIsRefused) {
    settings = fast_settings(dir.path() / std::string(120, 'p'));
    program_dir = settings.program_dir;
    program = program_dir / settings.model_server_name;
    model = program_dir / "models" / "model.gguf";
    settings.poll_attempts = 2;
    install("healthy");
    EXPECT_EQ(start_llama(settings).status, StartStatus::StartingInBackground);
    EXPECT_TRUE(scheduler_calls().empty());
    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(
        log[1].starts_with("llama-server start failed: the model server's command line has "))
        << log[1];
}

}  // namespace
}  // namespace vl::model
