// The model-server supervisor, end to end with the stand-in installed under the test
// program's own model-server name: the processes a start ends are only this program's.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "model/process.h"
#include "model/runtime.h"
#include "tests/model/loopback_http.h"
#include "tests/model/test_support.h"

namespace vl::model {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t count_prefixed(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

class SupervisorTest : public ::testing::Test {
  protected:
    test::ScopedTempDir dir;
    fs::path program_dir = dir.path() / "program dir";  // a blank inside, on purpose
    fs::path program = program_dir / test::test_model_server_name();
    // A new user's model, in the data folder.
    fs::path model = dir.path() / "data" / "vantoric-lab" / "models" / "model.gguf";
    int port = test::free_loopback_port();
    Settings settings = fast_settings();
    std::vector<long> extra_pids;

    Settings fast_settings() const {
        Settings s = test::test_settings(dir.path(), port);
        s.program_dir = program_dir;
        s.stop_pause = std::chrono::milliseconds(50);
        s.poll_pause = std::chrono::milliseconds(100);
        s.poll_attempts = 100;
        return s;
    }

    void TearDown() override {
        std::vector<long> pids = extra_pids;
        for (const fs::path& starts :
             {program_dir / "starts", dir.path() / "old" / "starts", dir.path() / "bin" / "starts",
              dir.path() / "user" / "starts"}) {
            for (const std::string& line : lines_of(starts)) {
                pids.push_back(std::atol(line.c_str()));
            }
        }
        for (const long pid : pids) {
            if (pid > 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }

    void install(std::string_view mode, int ready_after_ms = 0) {
        test::install_stand_in(program);
        test::write_file(program_dir / "mode", mode);
        test::write_file(program_dir / "ready_after_ms", std::to_string(ready_after_ms));
        test::write_file(model, "GGUF");
    }

    std::vector<std::string> starts() const { return lines_of(program_dir / "starts"); }
};

TEST_F(SupervisorTest, MissingModelOrProgramTouchesNothing) {
    // No llama-server on PATH either: the answer names the program-directory path.
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path != nullptr ? old_path : "";
    ::setenv("PATH", (dir.path() / "empty").c_str(), 1);

    const StartResult no_model = start_llama(settings);
    EXPECT_EQ(no_model.status, StartStatus::ModelNotFound);

    test::write_file(model, "GGUF");
    const StartResult no_program = start_llama(settings);
    EXPECT_EQ(no_program.status, StartStatus::ServerNotFound);
    EXPECT_EQ(no_program.program_path, program);
    ::setenv("PATH", saved.c_str(), 1);

    EXPECT_EQ(test::log_messages(dir),
              (std::vector<std::string>{
                  "start_llama: model=" + model.string() + " llama=" + program.string(),
                  "start_llama: model=" + model.string() + " llama=" + program.string()}));
}

// A model server installed system-wide is found on PATH, and the log says which one ran.
TEST_F(SupervisorTest, ProgramIsFoundOnPathWhenNotBesideTheProgram) {
    const fs::path elsewhere = dir.path() / "bin" / test::test_model_server_name();
    test::install_stand_in(elsewhere);
    test::write_file(model, "GGUF");
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path != nullptr ? old_path : "";
    ::setenv("PATH", ("/nonexistent::" + elsewhere.parent_path().string()).c_str(), 1);
    EXPECT_EQ(model_server_program_path(settings), elsewhere);
    EXPECT_EQ(start_llama(settings).status, StartStatus::Started);
    EXPECT_EQ(lines_of(elsewhere.parent_path() / "argv").at(0), elsewhere.string());
    const std::vector<std::string> log = test::log_messages(dir);
    EXPECT_EQ(count_prefixed(log, "llama-server started: " + elsewhere.string()), 1u);

    test::install_stand_in(program);
    EXPECT_EQ(model_server_program_path(settings), program);
    ::setenv("PATH", saved.c_str(), 1);
}

// The started server gets the argument vector, a session of its own, the null device for
// its standard streams and none of our other descriptors.
TEST_F(SupervisorTest, StartsTheServerAndPollsUntilReady) {
    install("healthy", 600);
    const int marker = ::open((dir.path() / "marker").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(marker, 0);

    const StartResult result = start_llama(settings);
    ::close(marker);
    EXPECT_EQ(result.status, StartStatus::Started);
    EXPECT_TRUE(check_llama(settings));

    EXPECT_EQ(lines_of(program_dir / "argv"),
              (std::vector<std::string>{program.string(), "-m", model.string(), "--port",
                                        std::to_string(port), "--host", "127.0.0.1", "-c", "2048",
                                        "-n", "512", "--log-disable", "-ngl", "0"}));
    ASSERT_EQ(starts().size(), 1u);
    const pid_t pid = static_cast<pid_t>(std::atol(starts()[0].c_str()));
    EXPECT_EQ(::getsid(pid), pid);
    for (const int fd : {0, 1, 2}) {
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)),
                  "/dev/null");
    }
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        EXPECT_NE(fs::read_symlink(entry.path(), ec), dir.path() / "marker");
    }

    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "start_llama: model=" + model.string() + " llama=" + program.string());
    EXPECT_EQ(log[1], "llama-server started: " + program.string());
    ASSERT_TRUE(log[2].starts_with("llama-server ready after ")) << log[2];
    const long ms =
        std::atol(log[2].c_str() + std::string_view("llama-server ready after ").size());
    EXPECT_EQ(log[2], "llama-server ready after " + std::to_string(ms) + "ms");
    // Not healthy for its first 600 ms, polled every 100 ms: ready after some polls that
    // failed (how many depends on how long each took on a loaded machine).
    EXPECT_GE(ms, 100);
    EXPECT_EQ(ms % 100, 0);
}

// A healthy server is left alone, even when the model path is a directory.
TEST_F(SupervisorTest, AlreadyRunningServerIsNeitherStoppedNorStartedAgain) {
    install("healthy");
    fs::remove(model);
    fs::create_directories(model);
    const platform::SpawnResult running =
        platform::spawn_detached_process({program.string(), "--port", std::to_string(port)});
    ASSERT_TRUE(running.started) << running.error;
    ASSERT_TRUE(test::eventually([&] { return check_llama(settings); }));

    EXPECT_EQ(start_llama(settings).status, StartStatus::Started);
    EXPECT_TRUE(test::process_alive(running.pid));
    EXPECT_EQ(starts().size(), 1u);
    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "llama-server already running");
}

// The health URL is asked once before the start and then exactly poll_attempts times.
TEST_F(SupervisorTest, NeverHealthyServerTimesOut) {
    install("never");
    // Something already on the port that never gets healthy: it counts the probes, and the
    // started program cannot take the port and ends.
    test::LoopbackServer loading([](int fd, const test::HttpRequest&) {
        test::write_all(fd, test::http_answer(503, R"({"status":"loading model"})"));
    });
    settings.model_server_url = loading.url("");
    settings.poll_pause = std::chrono::milliseconds(200);
    settings.poll_attempts = 5;
    EXPECT_EQ(start_llama(settings).status, StartStatus::StartingInBackground);
    EXPECT_EQ(loading.requests(), 1 + 5);
    EXPECT_EQ(starts().size(), 1u);
    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "llama-server health check timeout after 1s");
    EXPECT_FALSE(check_llama(settings));
}

// A stale server of this user, wherever its file lies, is ended before the start; a process
// of another name (the user's own model server, for these tests) and another user's
// process of the same name are not touched (the latter checked when the tests run as root).
TEST_F(SupervisorTest, StaleInstancesOfThisUserAreStopped) {
    install("healthy");
    const fs::path users_own = dir.path() / "user" / "llama-server";
    test::install_stand_in(users_own);
    test::write_file(users_own.parent_path() / "mode", "never");
    const platform::SpawnResult user_server =
        platform::spawn_detached_process({users_own.string(), "--port", "0"});
    ASSERT_TRUE(user_server.started) << user_server.error;

    const fs::path old_program = dir.path() / "old" / test::test_model_server_name();
    test::install_stand_in(old_program);
    test::write_file(old_program.parent_path() / "mode", "never");
    const platform::SpawnResult stale =
        platform::spawn_detached_process({old_program.string(), "--port", "0"});
    ASSERT_TRUE(stale.started) << stale.error;
    ASSERT_TRUE(test::eventually([&] { return fs::exists(old_program.parent_path() / "port"); }));

    pid_t foreign = -1;
    if (::geteuid() == 0) {
        const fs::path other = dir.path() / "other" / test::test_model_server_name();
        test::install_stand_in(other);
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        const std::string other_path = other.string();
        foreign = ::fork();
        ASSERT_GE(foreign, 0);
        if (foreign == 0) {
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                ::execl(other_path.c_str(), other_path.c_str(), "--port", "0",
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
        ASSERT_TRUE(test::eventually([&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(foreign) + "/exe", ec) == other;
        }));
    }

    EXPECT_EQ(start_llama(settings).status, StartStatus::Started);
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(stale.pid); }));
    EXPECT_TRUE(test::process_alive(user_server.pid));
    EXPECT_EQ(starts().size(), 1u);
    if (foreign > 0) {
        EXPECT_TRUE(test::process_alive(foreign));
        ::kill(foreign, SIGKILL);
        ::waitpid(foreign, nullptr, 0);
    }
}

TEST_F(SupervisorTest, ConcurrentStartsAreSerialised) {
    install("healthy", 500);
    auto first = std::async(std::launch::async, [&] { return start_llama(settings); });
    auto second = std::async(std::launch::async, [&] { return start_llama(settings); });
    EXPECT_EQ(first.get().status, StartStatus::Started);
    EXPECT_EQ(second.get().status, StartStatus::Started);
    EXPECT_EQ(starts().size(), 1u);
    const std::vector<std::string> log = test::log_messages(dir);
    EXPECT_EQ(count_prefixed(log, "llama-server ready after "), 1u);
    EXPECT_EQ(count_prefixed(log, "llama-server already running"), 1u);
}

}  // namespace
}  // namespace vl::model
