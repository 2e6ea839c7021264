// The model file's status, its download and the download's progress.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <random>

#include "model/process.h"
#include "model/runtime.h"
#include "tests/model/loopback_http.h"
#include "tests/model/test_support.h"

extern char** environ;

namespace vl::model {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http_answer;
using test::HttpRequest;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ModelFileTest : public ::testing::Test {
  protected:
    test::ScopedTempDir dir;
    Settings settings = test::test_settings(dir.path(), 1);
    // A new user's model: in the user's data folder.
    fs::path model = dir.path() / "data" / "vantoric-lab" / "models" / "model.gguf";
};

// The model, its partial download and its lock live in the user's data folder, unless the
// program directory has a model (a portable copy) or there is no data folder.
TEST_F(ModelFileTest, TheModelLivesBesideTheProgramOnlyWhenItIsThere) {
    const fs::path beside = settings.program_dir / "models" / "model.gguf";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        fs::path expected;
    };
    const Case cases[] = {
        {"nothing anywhere", [] {}, model},
        {"a model in the data folder", [&] { test::write_file(model, "GGUF"); }, model},
        {"a model beside the program", [&] { test::write_file(beside, "GGUF"); }, beside},
        {"a folder beside the program", [&] { fs::create_directories(beside); }, beside},
        {"a partial download beside the program",
         [&] { test::write_file(beside.string() + ".part", "GG"); }, model},
        {"no data folder", [&] { settings.data_dir.clear(); }, beside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(settings.program_dir);
        fs::remove_all(model.parent_path());
        settings = test::test_settings(dir.path(), 1);
        c.arrange();
        EXPECT_EQ(model_file_path(settings), c.expected);
        EXPECT_EQ(model_partial_path(settings), c.expected.string() + ".part");
        EXPECT_EQ(model_lock_path(settings), c.expected.string() + ".lock");
    }
}

// The program's own settings find the data folder from the environment.
TEST_F(ModelFileTest, DefaultDataFolderFollowsTheEnvironment) {
    if (!test::kDataHomeFromXdg) {
        GTEST_SKIP() << "the data folder here is the user's local application data";
    }
    struct Case {
        const char* xdg_data_home;  // nullptr: unset
        const char* home;
        std::optional<fs::path> expected;
    };
    const std::string root = dir.path().string();
    const Case cases[] = {
        {"/xdg/data", "/home/ann", fs::path("/xdg/data/vantoric-lab")},
        {nullptr, "/home/ann", fs::path("/home/ann/.local/share/vantoric-lab")},
        {"", "/home/ann", fs::path("/home/ann/.local/share/vantoric-lab")},
        {"relative/data", "/home/ann", fs::path("/home/ann/.local/share/vantoric-lab")},
        {nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg_data_home != nullptr ? c.xdg_data_home : "(unset)");
        test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home != nullptr ? c.xdg_data_home : "");
        test::ScopedEnv home("HOME", c.home != nullptr ? c.home : "");
        if (c.xdg_data_home == nullptr) {
            test::unset_env("XDG_DATA_HOME");
        }
        if (c.home == nullptr) {
            test::unset_env("HOME");
        }
        const Settings defaults = default_settings();
        EXPECT_EQ(defaults.data_dir, c.expected.value_or(fs::path()));
        EXPECT_EQ(defaults.model_server_name, "llama-server");
        EXPECT_EQ(defaults.download_low_speed_bytes, 1024u);
        EXPECT_EQ(defaults.download_low_speed_time, std::chrono::seconds(30));
    }
}

TEST_F(ModelFileTest, NoFileIsAbsentWithNothingDone) {
    const ModelStatus status = check_model(settings);
    EXPECT_FALSE(status.exists);
    EXPECT_EQ(status.size, 0u);
    const DownloadProgress progress = download_progress(settings);
    EXPECT_EQ(progress.bytes, 0u);
    EXPECT_EQ(progress.total, 986000000u);
    EXPECT_EQ(progress.pct, 0u);
    EXPECT_FALSE(progress.done);
    EXPECT_EQ(test::log_messages(dir),
              std::vector<std::string>{"check_model: exists=false path=" + model.string()});
}

// Sizes around the thresholds, on sparse files: no gigabyte is written.
TEST_F(ModelFileTest, ProgressArithmeticAtTheThresholds) {
    struct Case {
        std::uint64_t size;
        std::uint64_t pct;
        bool done;
    };
    const Case cases[] = {
        {0, 0, false},          {9859999, 0, false},    {9860000, 1, false},
        {493000000, 50, false}, {976000000, 98, false}, {976000001, 98, true},
        {985999999, 99, true},  {986000000, 100, true}, {2000000000, 100, true},
    };
    fs::create_directories(model.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        test::write_file(model, "");
        fs::resize_file(model, c.size);
        const DownloadProgress progress = download_progress(settings);
        EXPECT_EQ(progress.bytes, c.size);
        EXPECT_EQ(progress.total, kModelTotalBytes);
        EXPECT_EQ(progress.pct, c.pct);
        EXPECT_EQ(progress.done, c.done);
        const ModelStatus status = check_model(settings);
        EXPECT_TRUE(status.exists);
        EXPECT_EQ(status.size, c.size);
    }
    EXPECT_TRUE(
        contains(test::log_messages(dir), "check_model: exists=true path=" + model.string()));
}

TEST_F(ModelFileTest, DirectoryAtTheModelPathExistsWithNoBytes) {
    fs::create_directories(model);
    const ModelStatus status = check_model(settings);
    EXPECT_TRUE(status.exists);
    EXPECT_EQ(status.size, 0u);
    EXPECT_EQ(download_progress(settings).bytes, 0u);
}

TEST_F(ModelFileTest, LeftoverPartialFileIsNeitherModelNorProgress) {
    test::write_file(model_partial_path(settings), std::string(4096, 'x'));
    EXPECT_FALSE(check_model(settings).exists);
    EXPECT_EQ(download_progress(settings).bytes, 0u);
}

// Runs lock_holder on a file: a second process that holds the download's lock until it is
// destroyed.
class LockHolder {
  public:
    explicit LockHolder(const fs::path& file)
        : process_({VL_LOCK_HOLDER_PATH, file.string()}, test::Child::Input::Pipe) {}
    ~LockHolder() { release(); }

    // Its first line of output ("locked" once it holds the lock), within ten seconds.
    std::string status() { return process_.first_line(std::chrono::seconds(10)); }
    // Ends the process; its lock goes with it.
    void release() {
        process_.close_input();
        process_.wait_exit(std::chrono::seconds(30));
    }

  private:
    test::Child process_;
};

// While another process downloads (it holds the lock), its partial file is the progress,
// and an older model in place is not done: it is about to be replaced.
TEST_F(ModelFileTest, ProgressOfADownloadInAnotherProcess) {
    test::write_file(model, "");
    fs::resize_file(model, 980000000);
    test::write_file(model_partial_path(settings), std::string(9860000, 'x'));
    {
        LockHolder other(model_lock_path(settings));
        ASSERT_EQ(other.status(), "locked");
        const DownloadProgress progress = download_progress(settings);
        EXPECT_EQ(progress.bytes, 9860000u);
        EXPECT_EQ(progress.pct, 1u);
        EXPECT_FALSE(progress.done);
    }
    fs::remove(model_partial_path(settings));
    const DownloadProgress progress = download_progress(settings);
    EXPECT_EQ(progress.bytes, 980000000u);
    EXPECT_TRUE(progress.done);
}

// What an observer was told, for checking the order of events.
struct Recorder {
    std::mutex mutex;
    std::vector<DownloadEvent> events;
    std::promise<void> finished;

    static DownloadObserver attach(const std::shared_ptr<Recorder>& recorder) {
        return [recorder](const DownloadEvent& event) {
            std::lock_guard lock(recorder->mutex);
            recorder->events.push_back(event);
            if (event.kind != DownloadEvent::Kind::Progress) {
                recorder->finished.set_value();
            }
        };
    }
    std::vector<DownloadEvent> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Progress events first, bytes growing and pct as the progress route computes it, then
// exactly one final event, which is the last.
void expect_well_formed(const std::vector<DownloadEvent>& events, DownloadEvent::Kind last) {
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, last);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
        EXPECT_GT(events[i].bytes, previous);
        EXPECT_EQ(events[i].pct, events[i].bytes * 100 / kModelTotalBytes);
        previous = events[i].bytes;
    }
}

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(42);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(generator());
    }
    return data;
}

class DownloadTest : public ModelFileTest {
  protected:
    const std::string payload = random_bytes(256 * 1024);
    test::Gate gate;  // holds the slow route halfway
    std::unique_ptr<test::LoopbackServer> server;

    void SetUp() override {
        server = std::make_unique<test::LoopbackServer>([this](int fd, const HttpRequest& request) {
            if (request.path == "/model.gguf") {
                test::write_all(fd, http_answer(200, payload));
            } else if (request.path == "/moved") {
                test::write_all(fd, http_answer(302, "", "Location: /model.gguf\r\n"));
            } else if (request.path == "/cut") {
                const std::string answer = http_answer(200, payload);
                test::write_all(fd, std::string_view(answer).substr(0, answer.size() / 2));
            } else if (request.path == "/slow") {
                const std::string answer = http_answer(200, payload);
                const std::size_t half = answer.size() - payload.size() / 2;
                test::write_all(fd, std::string_view(answer).substr(0, half));
                gate.wait(std::chrono::seconds(20));
                test::write_all(fd, std::string_view(answer).substr(half));
            } else if (request.path == "/silent") {
                // The head, then nothing.
                const std::string answer = http_answer(200, payload);
                test::write_all(fd,
                                std::string_view(answer).substr(0, answer.size() - payload.size()));
                gate.wait(std::chrono::seconds(20));
            } else if (request.path == "/trickle") {
                // Alive, but far below the low-speed limit: a byte every 100 ms.
                const std::string answer = http_answer(200, payload);
                const std::size_t head = answer.size() - payload.size();
                test::write_all(fd, std::string_view(answer).substr(0, head));
                for (std::size_t i = head; i < answer.size() && !gate.wait(100ms); ++i) {
                    if (!test::write_all(fd, std::string_view(answer).substr(i, 1))) {
                        break;
                    }
                }
            } else {
                test::write_all(fd, http_answer(404, "<html>Not Found</html>"));
            }
        });
    }
    void TearDown() override {
        gate.open();
        server.reset();
    }

    // Starts a download of `path` and waits for its final event.
    std::vector<DownloadEvent> download(const std::string& path,
                                        std::chrono::seconds limit = std::chrono::seconds(30)) {
        settings.download_url = server->url(path);
        auto recorder = std::make_shared<Recorder>();
        EXPECT_TRUE(download_model(settings, Recorder::attach(recorder)));
        EXPECT_EQ(recorder->finished.get_future().wait_for(limit), std::future_status::ready);
        return recorder->snapshot();
    }
};

TEST_F(DownloadTest, CompleteDownloadIsMovedIntoPlace) {
    for (const char* path : {"/model.gguf", "/moved"}) {
        SCOPED_TRACE(path);
        fs::remove_all(model.parent_path());
        const std::vector<DownloadEvent> events = download(path);
        expect_well_formed(events, DownloadEvent::Kind::Done);
        EXPECT_EQ(events.back().bytes, payload.size());
        EXPECT_EQ(test::read_file(model), payload);
        EXPECT_FALSE(fs::exists(model_partial_path(settings)));
        const ModelStatus status = check_model(settings);
        EXPECT_TRUE(status.exists);
        EXPECT_EQ(status.size, payload.size());
        EXPECT_EQ(download_progress(settings).bytes, payload.size());
    }
    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "Downloading model to " + model.string());
    EXPECT_EQ(log[1], "Model download complete");
}

TEST_F(DownloadTest, FailedDownloadLeavesNoModel) {
    struct Case {
        std::string path;
        std::string reason;  // part of the logged reason
    };
    const Case cases[] = {
        {"/missing", "404"},
        {"/cut", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<DownloadEvent> events = download(c.path);
        expect_well_formed(events, DownloadEvent::Kind::Failed);
        EXPECT_NE(events.back().error.find(c.reason), std::string::npos) << events.back().error;
        EXPECT_FALSE(fs::exists(model));
        EXPECT_FALSE(fs::exists(model_partial_path(settings)));
        EXPECT_FALSE(check_model(settings).exists);
        const std::vector<std::string> log = test::log_messages(dir);
        EXPECT_TRUE(contains(log, "Download failed: " + events.back().error));
        EXPECT_FALSE(contains(log, "Model download complete"));
    }
}

// A connection that goes silent, or nearly so, ends at the low-speed limit, long before the
// overall limit, and frees the one-download slot.
TEST_F(DownloadTest, StalledTransferFailsAtTheLowSpeedLimit) {
    settings.download_low_speed_time = std::chrono::seconds(1);
    for (const char* path : {"/silent", "/trickle"}) {
        SCOPED_TRACE(path);
        const std::vector<DownloadEvent> events = download(path, std::chrono::seconds(10));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Failed);
        EXPECT_NE(events.back().error.find("too slow"), std::string::npos) << events.back().error;
        EXPECT_TRUE(contains(test::log_messages(dir), "Download failed: " + events.back().error));
        EXPECT_FALSE(fs::exists(model));
        EXPECT_FALSE(fs::exists(model_partial_path(settings)));
    }
    expect_well_formed(download("/model.gguf"), DownloadEvent::Kind::Done);
    EXPECT_EQ(test::read_file(model), payload);
}

// A second copy of the program downloading (it holds the lock) makes this download fail at
// once: no request, no partial file, the older model untouched. Once it is gone, a
// download runs again.
TEST_F(DownloadTest, DownloadOfAnotherProcessIsNotJoinedOrOverwritten) {
    test::write_file(model, "old model");
    {
        LockHolder other(model_lock_path(settings));
        ASSERT_EQ(other.status(), "locked");
        const std::vector<DownloadEvent> events = download("/model.gguf");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, DownloadEvent::Kind::Failed);
        EXPECT_EQ(events[0].error, "another copy of the program is downloading the model");
        EXPECT_EQ(server->requests(), 0);
        EXPECT_FALSE(fs::exists(model_partial_path(settings)));
        EXPECT_EQ(test::read_file(model), "old model");
        const std::vector<std::string> log = test::log_messages(dir);
        EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
                  (std::vector<std::string>{"Downloading model to " + model.string(),
                                            "Download failed: " + events[0].error}));
    }
    expect_well_formed(download("/model.gguf"), DownloadEvent::Kind::Done);
    EXPECT_EQ(test::read_file(model), payload);

    // And the other way round: this process's download holds the lock against others.
    settings.download_url = server->url("/slow");
    auto running = std::make_shared<Recorder>();
    ASSERT_TRUE(download_model(settings, Recorder::attach(running)));
    EXPECT_TRUE(test::eventually([&] { return fs::exists(model_partial_path(settings)); }));
    EXPECT_EQ(LockHolder(model_lock_path(settings)).status(), "busy");
    gate.open();
    ASSERT_EQ(running->finished.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    EXPECT_EQ(LockHolder(model_lock_path(settings)).status(), "locked");
}

TEST_F(DownloadTest, NothingListeningFails) {
    const int port = test::free_loopback_port();
    settings.download_url = "http://127.0.0.1:" + std::to_string(port) + "/model.gguf";
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(download_model(settings, Recorder::attach(recorder)));
    ASSERT_EQ(recorder->finished.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    const std::vector<DownloadEvent> events = recorder->snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DownloadEvent::Kind::Failed);
    EXPECT_TRUE(contains(test::log_messages(dir), "Download failed: " + events[0].error));
    EXPECT_FALSE(fs::exists(model));
}

TEST_F(DownloadTest, UnwritableDirectoryFails) {
    fs::create_directories(model.parent_path());
    fs::create_directories(model_partial_path(settings));  // the partial file cannot be opened
    const std::vector<DownloadEvent> events = download("/model.gguf");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DownloadEvent::Kind::Failed);
    EXPECT_NE(events[0].error.find("model.gguf.part"), std::string::npos) << events[0].error;
    EXPECT_FALSE(fs::exists(model));
}

// A whole download that cannot be moved into place (a folder with a file in it stands at the
// model path) fails: never reported done, the folder left as it was, the partial file gone.
TEST_F(DownloadTest, DownloadThatCannotBeMovedIntoPlaceFails) {
    test::write_file(model / "kept.txt", "kept");
    const std::vector<DownloadEvent> events = download("/model.gguf");
    expect_well_formed(events, DownloadEvent::Kind::Failed);
    EXPECT_EQ(events.back().bytes, payload.size());
    EXPECT_NE(events.back().error.find("cannot move"), std::string::npos) << events.back().error;
    EXPECT_EQ(test::read_file(model / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(model_partial_path(settings)));
    EXPECT_FALSE(download_progress(settings).done);
    const std::vector<std::string> log = test::log_messages(dir);
    EXPECT_TRUE(contains(log, "Download failed: " + events.back().error));
    EXPECT_FALSE(contains(log, "Model download complete"));
}

// While the transfer is held halfway: progress shows the partial file, the model does
// not exist yet, and a second download starts nothing but hears the same outcome.
// Done only once the model file is in place: not for a partial file past the threshold.
TEST_F(DownloadTest, ProgressWhileTheFileGrowsAndOneDownloadAtATime) {
    settings.download_url = server->url("/slow");
    auto first = std::make_shared<Recorder>();
    ASSERT_TRUE(download_model(settings, Recorder::attach(first)));

    const std::uint64_t half = payload.size() / 2;
    EXPECT_TRUE(test::eventually([&] { return download_progress(settings).bytes == half; }));
    const DownloadProgress progress = download_progress(settings);
    EXPECT_EQ(progress.pct, 0u);
    EXPECT_FALSE(progress.done);
    EXPECT_FALSE(check_model(settings).exists);
    EXPECT_TRUE(test::eventually([&] {
        const auto events = first->snapshot();
        return !events.empty() && events.back().bytes == half;
    }));

    auto second = std::make_shared<Recorder>();
    EXPECT_FALSE(download_model(settings, Recorder::attach(second)));

    fs::resize_file(model_partial_path(settings), 980000000);  // sparse: no bytes written
    EXPECT_EQ(download_progress(settings).bytes, 980000000u);
    EXPECT_FALSE(download_progress(settings).done);
    fs::resize_file(model_partial_path(settings), half);
    gate.open();

    for (const auto& recorder : {first, second}) {
        ASSERT_EQ(recorder->finished.get_future().wait_for(std::chrono::seconds(30)),
                  std::future_status::ready);
        expect_well_formed(recorder->snapshot(), DownloadEvent::Kind::Done);
        EXPECT_EQ(recorder->snapshot().back().bytes, payload.size());
    }
    EXPECT_EQ(server->requests(), 1);
    EXPECT_EQ(test::read_file(model), payload);
    const std::vector<std::string> log = test::log_messages(dir);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Model download complete"), 1);
}

// A download over an older complete model: from the start of the new download until the new
// file is in place, the old one is not reported as done.
TEST_F(DownloadTest, OlderModelIsNotDoneWhileItIsBeingReplaced) {
    test::write_file(model, "");
    fs::resize_file(model, 980000000);
    ASSERT_TRUE(download_progress(settings).done);

    settings.download_url = server->url("/slow");
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(download_model(settings, Recorder::attach(recorder)));
    EXPECT_FALSE(download_progress(settings).done);
    EXPECT_TRUE(
        test::eventually([&] { return download_progress(settings).bytes == payload.size() / 2; }));
    EXPECT_FALSE(download_progress(settings).done);
    gate.open();
    ASSERT_EQ(recorder->finished.get_future().wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    EXPECT_EQ(download_progress(settings).bytes, payload.size());
}

// Cancelling ends a download whose data trickles in and one whose data never comes after the
// head (neither would end for far longer than the cancel waits), leaves nothing behind, and
// does not stand in the way of a later download.
TEST_F(DownloadTest, CancelEndsRunningDownloadsAndLaterOnesRun) {
    EXPECT_TRUE(cancel_downloads(std::chrono::milliseconds(0)));  // nothing runs
    for (const char* path : {"/trickle", "/silent"}) {
        SCOPED_TRACE(path);
        settings.download_url = server->url(path);
        const int requests = server->requests();
        auto recorder = std::make_shared<Recorder>();
        ASSERT_TRUE(download_model(settings, Recorder::attach(recorder)));
        ASSERT_TRUE(test::eventually([&] { return server->requests() > requests; }));
        if (std::string_view(path) == "/trickle") {
            ASSERT_TRUE(test::eventually([&] { return download_progress(settings).bytes > 0; }));
        }

        EXPECT_TRUE(cancel_downloads(std::chrono::seconds(10)));
        ASSERT_EQ(recorder->finished.get_future().wait_for(std::chrono::seconds(0)),
                  std::future_status::ready);
        const std::vector<DownloadEvent> events = recorder->snapshot();
        EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Failed);
        EXPECT_EQ(events.back().error, "cancelled");
        EXPECT_FALSE(fs::exists(model_partial_path(settings)));
        EXPECT_FALSE(fs::exists(model));
        EXPECT_TRUE(contains(test::log_messages(dir), "Download failed: cancelled"));
    }
    expect_well_formed(download("/model.gguf"), DownloadEvent::Kind::Done);
    EXPECT_EQ(test::read_file(model), payload);
}

}  // namespace
}  // namespace vl::model
