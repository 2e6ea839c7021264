// The model file's status, its download and the download's progress.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <random>

#include "model/runtime.h"
#include "tests/model/loopback_http.h"
#include "tests/model/test_support.h"

namespace vl::model {
namespace {

namespace fs = std::filesystem;
using test::http_answer;
using test::HttpRequest;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ModelFileTest : public ::testing::Test {
  protected:
    test::ScopedTempDir dir;
    Settings settings = test::test_settings(dir.path() / "program", 1);
    fs::path model = dir.path() / "program" / "models" / "model.gguf";
};

TEST_F(ModelFileTest, PathsLieInTheModelsDirectoryOfTheProgram) {
    EXPECT_EQ(model_file_path(settings), model);
    EXPECT_EQ(model_partial_path(settings), dir.path() / "program" / "models" / "model.gguf.part");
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
            } else if (request.path == "/stall") {
                gate.wait(std::chrono::seconds(60));  // not even the head arrives
            } else if (request.path == "/stall-halfway") {
                const std::string answer = http_answer(200, payload);
                const std::size_t half = answer.size() - payload.size() / 2;
                test::write_all(fd, std::string_view(answer).substr(0, half));
                gate.wait(std::chrono::seconds(60));
            } else if (request.path == "/slow") {
                const std::string answer = http_answer(200, payload);
                const std::size_t half = answer.size() - payload.size() / 2;
                test::write_all(fd, std::string_view(answer).substr(0, half));
                gate.wait(std::chrono::seconds(20));
                test::write_all(fd, std::string_view(answer).substr(half));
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
    std::vector<DownloadEvent> download(const std::string& path) {
        settings.download_url = server->url(path);
        auto recorder = std::make_shared<Recorder>();
        EXPECT_TRUE(download_model(settings, Recorder::attach(recorder)));
        EXPECT_EQ(recorder->finished.get_future().wait_for(std::chrono::seconds(30)),
                  std::future_status::ready);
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

// While the transfer is held halfway: progress shows the partial file, the model does
// not exist yet, and a second download starts nothing but hears the same outcome.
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

// Cancelling ends a download whose data stopped halfway and one that never got an answer
// (both held far longer than the cancel waits), leaves nothing behind, and does not stand in
// the way of a later download.
TEST_F(DownloadTest, CancelEndsRunningDownloadsAndLaterOnesRun) {
    EXPECT_TRUE(cancel_downloads(std::chrono::milliseconds(0)));  // nothing runs
    for (const char* path : {"/stall-halfway", "/stall"}) {
        SCOPED_TRACE(path);
        settings.download_url = server->url(path);
        const int requests = server->requests();
        auto recorder = std::make_shared<Recorder>();
        ASSERT_TRUE(download_model(settings, Recorder::attach(recorder)));
        ASSERT_TRUE(test::eventually([&] { return server->requests() > requests; }));
        if (std::string_view(path) == "/stall-halfway") {
            ASSERT_TRUE(test::eventually(
                [&] { return download_progress(settings).bytes == payload.size() / 2; }));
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
