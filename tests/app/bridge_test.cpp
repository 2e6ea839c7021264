/*
 * Tests Bridge, which takes page messages carrying a token, the document's address, a command name
 * and arguments, and answers each one through a shell::Reply. FakeShell records each shell
 * operation the bridge asks for as a short string. It holds tasks posted to the main loop in a
 * queue until a test drains them with run_tasks_until, so a test can tell work done at once from
 * work posted for later. BridgeTest builds one bridge over a temporary directory, attaches the
 * fake shell, and sends calls the way the page script would. The tests cover token and shape
 * checks, routing, the send-in-clear address list and its settings file, per-page grants, the
 * opener's address checks, the model file, a failing download, the generated scripts and token
 * generation.
 */
#include "app/bridge.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/user_settings.h"
#include "tests/support/temp_dir.h"
#include "vantoric/web/assets.h"
#include "vantoric/web/shell_globals.h"

namespace vl::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The bridge under test is built with this token: 32 lowercase hex characters, the same shape that
// make_token is checked for at the end of the file.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
// The AI origin given to the bridge; kRemotePage is a page under it, and kLocalPage is a page
// under the program's own origin set up in the fixture.
constexpr std::string_view kAi = "https://lab.vantoric.com";
constexpr std::string_view kRemotePage = "https://lab.vantoric.com/chat";
constexpr std::string_view kLocalPage = "vantoric://localhost/index.html";

// Records what the bridge asks of the shell; tasks posted from any thread wait in a queue
// until the test runs them.
class FakeShell final : public shell::Shell {
  public:
    std::optional<std::string> create_window(const shell::WindowOptions&) override { return {}; }
    void show_window(std::string_view label) override { record("show " + std::string(label)); }
    void hide_window(std::string_view label) override { record("hide " + std::string(label)); }
    // Only the label "main" has a state, so any other window label gets nothing. The title and the
    // 1280 by 820 size are the values that ShellOperationsFollowTheGrants expects back from
    // window.title and window.inner_size.
    std::optional<shell::WindowState> window_state(std::string_view label) const override {
        if (label != "main") {
            return std::nullopt;
        }
        return shell::WindowState{"Vantoric Lab", true,        false,
                                  true,           {1280, 820}, std::string(kRemotePage)};
    }
    void toggle_maximize(std::string_view label) override {
        record("toggle " + std::string(label));
    }
    void run_script(std::string_view label, std::string script) override {
        record("script " + std::string(label) + " " + script);
    }
    void reload(std::string_view label) override { record("reload " + std::string(label)); }
    void set_document_scripts(std::string_view, std::vector<std::string>, std::vector<std::string>,
                              std::vector<std::string>) override {}
    void load(std::string_view label, std::string url) override {
        record("load " + std::string(label) + " " + url);
    }
    void show_error_page(std::string_view label, std::string) override {
        record("error page " + std::string(label));
    }
    // Records the question text and answers at once, inside the call, with no answer.
    void ask(std::string_view label, shell::Question question,
             std::function<void(std::optional<bool>)> done) override {
        record("ask " + std::string(label) + " " + question.text);
        done(std::nullopt);
    }
    bool claim_single_instance() override { return true; }
    // Records the request and reports completion with no error at once, inside the call.
    void clear_browsing_data(std::function<void(std::optional<std::string>)> done) override {
        record("clear");
        done(std::nullopt);
    }
    std::optional<std::string> create_tray(const shell::TrayOptions&) override { return {}; }
    bool tray_shown() const override { return true; }
    // Resolves with null, which is the value opener.open is expected to give in
    // ShellOperationsFollowTheGrants.
    void open_external(std::string uri, shell::Reply reply) override {
        record("open " + uri);
        reply.resolve(nullptr);
    }
    // Only queues the task and wakes any waiter; it never runs it. A posted task therefore leaves
    // no trace in calls() until a test drains the queue.
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        changed_.notify_all();
    }
    int run(std::function<void()>) override { return 0; }
    void exit(int) override {}

    // Runs posted tasks until `done` holds (bounded).
    template <typename Done>
    bool run_tasks_until(Done done) {
        // The deadline is fixed once for the whole loop, so all the tasks together get at most 20
        // seconds, not 20 seconds each.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            std::unique_lock lock(mutex_);
            // The predicate form returns false only when the deadline passes with the queue still
            // empty. The loop then gives up, so a test fails instead of hanging.
            if (!changed_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) {
                return false;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The lock is released before the task runs, because a task may call record or post,
            // which lock the same non-recursive mutex.
            lock.unlock();
            task();
        }
        return true;
    }

    // Returns a copy taken under the lock, since bridge worker threads may be recording at the
    // same moment.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    // Guards both tasks_ and calls_. It is mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::string> calls_;
};

class BridgeTest : public ::testing::Test {
  protected:
    // The program directory is the temporary root, and the data directory sits under it. The
    // download address is a loopback port with no listener, so download_model fails quickly
    // instead of reaching the network.
    BridgeTest() {
        model::Settings settings = model::default_settings();
        settings.program_dir = dir_.path();
        settings.data_dir = dir_.path() / "data";
        settings.download_url = "http://127.0.0.1:1/model.gguf";  // nothing listens there
        // Arguments, in order: the AI origin, the program's own origin, the settings, the settings
        // file path, and a starting send-in-clear list with one address. The tests expect
        // get_exceptions to return that address first.
        bridge_ =
            std::make_shared<Bridge>(BridgeSettings{Origin::of_url(kAi).value(),
                                                    Origin::of_url("vantoric://localhost").value(),
                                                    settings,
                                                    settings_file(),
                                                    {"https://kept.example/x"}},
                                     std::make_shared<privacy::ProxyState>(), std::string(kToken));
        // Attaching before any call is what lets show_window, opener.open and window operations
        // reach the fake shell.
        bridge_->attach(shell_);
    }

    // Sends a call as the shell script would (token and document address included) from a
    // page at `view_url`, and returns the future answer.
    std::future<shell::CallResult> send(json call, std::string_view view_url = kRemotePage,
                                        std::string window = "main") {
        // The promise is shared with the reply callback, because the bridge may answer on another
        // thread after send has returned.
        auto promise = std::make_shared<std::promise<shell::CallResult>>();
        auto future = promise->get_future();
        // The second field is the address the view is at; the JSON text carries its own "page",
        // which tests set apart to check that the two must agree.
        bridge_->receive(shell::PageMessage{std::move(window), std::string(view_url), call.dump()},
                         shell::Reply([promise](shell::CallResult r) { promise->set_value(r); }));
        return future;
    }

    std::future<shell::CallResult> call(std::string_view cmd, json args = json::object(),
                                        std::string_view page = kRemotePage) {
        // Uses one address both inside the call and as the view's address, so the two agree.
        return send({{"token", kToken}, {"page", page}, {"cmd", cmd}, {"args", args}}, page);
    }

    std::filesystem::path settings_file() const { return dir_ / "config" / "settings.json"; }

    // The wait is bounded so that a missing answer shows up as a failed expectation with a clear
    // cause.
    static shell::CallResult get(std::future<shell::CallResult>& future) {
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }

    test::TempDir dir_;
    // Declared after dir_ so the directory exists when TMPDIR is set, and so TMPDIR is restored
    // before the directory goes away.
    test::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};  // the diagnostic log goes there
    FakeShell shell_;
    // Declared last, so the bridge is destroyed before the shell it was attached to and before the
    // temporary directory.
    std::shared_ptr<Bridge> bridge_;
};

TEST_F(BridgeTest, RefusesCallsWithoutTheTokenOrWellFormedCall) {
    // Refused shapes: no token, an empty token, one character short, one character too many, the
    // first or last character changed, a number, an array and a bare string. Each one must be
    // answered with "refused".
    const json refused[] = {
        {{"cmd", "get_privacy_mode"}},
        {{"token", ""}, {"cmd", "get_privacy_mode"}},
        {{"token", std::string(kToken.substr(1))}, {"cmd", "get_privacy_mode"}},
        {{"token", std::string(kToken) + "0"}, {"cmd", "get_privacy_mode"}},
        {{"token", "f123456789abcdef0123456789abcdef"}, {"cmd", "get_privacy_mode"}},
        {{"token", "0123456789abcdef0123456789abcdee"}, {"cmd", "get_privacy_mode"}},
        {{"token", 5}, {"cmd", "get_privacy_mode"}},
        json::array({kToken, "get_privacy_mode"}),
        "get_privacy_mode",
    };
    for (const json& message : refused) {
        auto answer = send(message);
        const auto result = get(answer);
        ASSERT_TRUE(result.error) << message;
        EXPECT_NE(result.error->find("refused"), std::string::npos) << *result.error;
    }
    // With the right token but no command name, or a name that is not a string, the error names
    // the command name and is not a refusal, so the token check passes first.
    for (const json& message : {json{{"token", kToken}}, json{{"token", kToken}, {"cmd", 1}}}) {
        auto answer = send(message);
        const auto result = get(answer);
        ASSERT_TRUE(result.error);
        EXPECT_NE(result.error->find("command name"), std::string::npos) << *result.error;
    }
    auto not_json = std::async([&] {
        std::promise<shell::CallResult> p;
        auto f = p.get_future();
        // The message text is not JSON at all, and it must still get an error answer rather than
        // no answer.
        bridge_->receive(shell::PageMessage{"main", std::string(kRemotePage), "{not json"},
                         shell::Reply([&p](shell::CallResult r) { p.set_value(r); }));
        return f.get();
    });
    EXPECT_TRUE(not_json.get().error);
}

TEST_F(BridgeTest, RoutesCommandsAndRejectsUnknownNames) {
    struct Case {
        std::string cmd;
        json args;
        std::optional<json> value;  // nothing: rejected with a text naming these words
        std::vector<std::string> words;
    };
    // The order matters: get_privacy_mode expects true only because the case before it turned the
    // mode on. The string "true" is rejected, with the error naming both the command and the
    // argument.
    const Case cases[] = {
        {"set_privacy_mode", {{"enabled", true}}, json(true), {}},
        {"get_privacy_mode", nullptr, json(true), {}},  // null arguments count as none
        {"set_privacy_mode", {{"enabled", "true"}}, std::nullopt, {"set_privacy_mode", "enabled"}},
        {"anonymize_text", {{"text", "a"}}, std::nullopt, {"anonymize_text", "sessionId"}},
        {"check_model", json::object(), std::nullopt, {"unknown command check_model"}},
        {"", json::object(), std::nullopt, {"unknown command"}},
        {"model_exists", json::object(), json(false), {}},
    };
    // Rejections are checked by substring, so each listed word only has to appear somewhere in the
    // error text.
    for (const Case& c : cases) {
        auto answer = call(c.cmd, c.args);
        const auto result = get(answer);
        if (c.value) {
            EXPECT_FALSE(result.error) << c.cmd << ": " << result.error.value_or("");
            EXPECT_EQ(result.value, *c.value) << c.cmd;
        } else {
            ASSERT_TRUE(result.error) << c.cmd;
            for (const auto& word : c.words) {
                EXPECT_NE(result.error->find(word), std::string::npos) << *result.error;
            }
        }
    }
}

TEST_F(BridgeTest, AddressesInClearAreListedChangedAndKeptInTheSettingsFile) {
    const auto answer = [&](std::string_view cmd, json args = json::object(),
                            std::string_view page = kRemotePage) {
        auto future = call(cmd, std::move(args), page);
        return get(future);
    };
    const auto in_file = [&] {
        // Reads the file again on each use, so every check sees what was actually written to disk.
        return json::parse(test::read_file(settings_file()))["send_in_clear"];
    };
    // An unrelated member is put in the file first, so the check after the adds can show that
    // saving keeps the other settings.
    test::write_file(settings_file(), R"({"theme":"dark"})");
    EXPECT_EQ(answer("get_exceptions").value, json({"https://kept.example/x"}));
    const json both = {"https://kept.example/x", "https://api.example/v1/me"};
    // The host is given in upper case and comes back in lower case. Adding the same address a
    // second time returns the same two-entry list, so duplicates are not added.
    EXPECT_EQ(answer("add_exception", {{"address", "https://API.example/v1/me"}}).value, both);
    EXPECT_EQ(answer("add_exception", {{"address", "https://api.example/v1/me"}}).value, both);
    // The file keeps the list under the AI origin's text as the key.
    EXPECT_EQ(in_file(), json({{std::string(kAi), both}}));
    EXPECT_EQ(json::parse(test::read_file(settings_file()))["theme"], "dark");

    struct Refused {
        const char* cmd;
        json args;
        std::string_view page;
        const char* words;
    };
    // Refused in turn: an address with a query, a non-string address, a missing address, and a
    // call from a page on another origin.
    const Refused refused[] = {
        {"add_exception",
         {{"address", "https://api.example/v1/me?q=1"}},
         kRemotePage,
         "not an address of an origin and a path"},
        {"add_exception", {{"address", 5}}, kRemotePage, "`address` must be a string"},
        {"remove_exception", json::object(), kRemotePage, "`address` must be a string"},
        {"add_exception",
         {{"address", "https://b.example/x"}},
         "https://other.example/",
         "not allowed on this page"},
    };
    for (const Refused& r : refused) {
        const auto result = answer(r.cmd, r.args, r.page);
        ASSERT_TRUE(result.error) << r.cmd << " " << r.args;
        EXPECT_NE(result.error->find(r.words), std::string::npos) << *result.error;
    }

    // Each removal answers with the list that remains. After the last one, the member is gone from
    // the file, and indexing the parsed object for it yields null.
    EXPECT_EQ(answer("remove_exception", {{"address", "https://kept.example/x"}}).value,
              json({"https://api.example/v1/me"}));
    EXPECT_EQ(answer("remove_exception", {{"address", "https://api.example/v1/me"}}).value,
              json::array());
    EXPECT_EQ(in_file(), nullptr);  // no list left: no member

    // The file cannot be written: the change is refused and the list stays.
    std::filesystem::remove(settings_file());
    // A directory with a child now stands where the file should be, so writing fails. The add is
    // refused with an error naming the settings file, and the list in memory stays empty.
    std::filesystem::create_directories(settings_file() / "in-the-way");
    const auto failed = answer("add_exception", {{"address", "https://c.example/x"}});
    ASSERT_TRUE(failed.error);
    EXPECT_NE(failed.error->find("settings file"), std::string::npos) << *failed.error;
    EXPECT_EQ(answer("get_exceptions").value, json::array());
}

TEST_F(BridgeTest, AddressesInClearStopAtTheirLimit) {
    std::vector<std::string> full;
    for (std::size_t i = 0; i < kMaxClearAddresses; ++i) {
        full.push_back("https://a.example/" + std::to_string(i));
    }
    // Fills the list to exactly kMaxClearAddresses entries directly, without going through the
    // page commands.
    bridge_->set_ai_origin(Origin::of_url(kAi).value(), full);
    // Adding an address that is already listed succeeds even when the list is full, because
    // nothing is added.
    auto again = call("add_exception", {{"address", full.back()}});
    EXPECT_EQ(get(again).value, json(full));  // already there: nothing to add
    auto past = call("add_exception", {{"address", "https://a.example/past"}});
    const auto refused = get(past);
    ASSERT_TRUE(refused.error);
    // A new address past the limit is refused with a message naming the limit, and the list that
    // follows is unchanged.
    EXPECT_NE(refused.error->find("at most " + std::to_string(kMaxClearAddresses) + " addresses"),
              std::string::npos)
        << *refused.error;
    auto listed = call("get_exceptions");
    EXPECT_EQ(get(listed).value, json(full));
}

TEST_F(BridgeTest, ShowWindowRunsOnAWorkerAndShowsTheMainWindowOnTheMainLoop) {
    // The call answers null right away and tolerates an unknown extra argument. The shell sees
    // "show main" only after the posted task is drained, so the window is shown through post.
    auto answer = call("show_window", {{"app", 1}});
    const auto result = get(answer);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.value, nullptr);
    ASSERT_TRUE(shell_.run_tasks_until([&] { return !shell_.calls().empty(); }));
    EXPECT_EQ(shell_.calls(), std::vector<std::string>{"show main"});
}

TEST_F(BridgeTest, ShellOperationsFollowTheGrants) {
    struct Case {
        std::string cmd;
        json args;
        std::string_view view_url;
        std::string_view page;  // the address the shell script saw
        std::optional<json> value;
    };
    // Every refusal must read exactly "<cmd> not allowed on this page". opener.open is served only
    // from the program's own page, while the app and window queries are served from both kinds of
    // page.
    const Case cases[] = {
        {"app.name", {}, kRemotePage, kRemotePage, json("Vantoric Lab")},
        {"app.identifier", {}, kLocalPage, kLocalPage, json("com.vantoric.lab")},
        {"window.title", {}, kRemotePage, kRemotePage, json("Vantoric Lab")},
        {"window.is_maximized", {}, kRemotePage, kRemotePage, json(true)},
        {"window.inner_size", {}, kRemotePage, kRemotePage, json{{"height", 820}, {"width", 1280}}},
        {"window.toggle_maximize", {}, kRemotePage, kRemotePage, json(nullptr)},
        {"opener.open", {{"url", "https://example.com/a"}}, kLocalPage, kLocalPage, json(nullptr)},
        {"opener.open", {{"url", "https://example.com/a"}}, kRemotePage, kRemotePage, std::nullopt},
        {"app.name", {}, "https://other.example/", "https://other.example/", std::nullopt},
        // The document's own address and the view's must agree on the kind of page.
        {"opener.open", {{"url", "https://example.com/a"}}, kLocalPage, kRemotePage, std::nullopt},
        {"opener.open", {{"url", "https://example.com/a"}}, kRemotePage, kLocalPage, std::nullopt},
    };
    for (const Case& c : cases) {
        auto answer = send({{"token", kToken}, {"page", c.page}, {"cmd", c.cmd}, {"args", c.args}},
                           c.view_url);
        const auto result = get(answer);
        if (c.value) {
            EXPECT_FALSE(result.error) << c.cmd << ": " << result.error.value_or("");
            EXPECT_EQ(result.value, *c.value) << c.cmd;
        } else {
            ASSERT_TRUE(result.error) << c.cmd << " from " << c.view_url;
            EXPECT_EQ(*result.error, c.cmd + " not allowed on this page");
        }
    }
    // Another window than main gets nothing.
    auto other = send({{"token", kToken}, {"page", kLocalPage}, {"cmd", "app.name"}}, kLocalPage,
                      "settings");
    EXPECT_TRUE(get(other).error);
    // Only the toggle and the one granted open reached the shell. None of the refused opener calls
    // got through.
    EXPECT_EQ(shell_.calls(),
              (std::vector<std::string>{"toggle main", "open https://example.com/a"}));
}

// The command table and the overlay's model commands answer the program's own pages and the
// AI web application's only: not a page the window reached by a link or a redirect.
TEST_F(BridgeTest, OwnCommandsServeOwnAndAiPagesOnly) {
    constexpr std::string_view kOther = "https://other.example/";
    struct Case {
        std::string cmd;
        json args;
        std::string_view view_url;
        std::string_view page;  // the address the shell script saw
        bool served;
    };
    const json text = {{"text", "[EMAIL_1]"}, {"sessionId", "s"}};
    // The http form of the AI host is refused, so the scheme is part of the origin check.
    // about:blank and pages on other origins are refused too.
    const Case cases[] = {
        {"get_privacy_mode", {}, kRemotePage, kRemotePage, true},
        {"get_privacy_mode", {}, kLocalPage, kLocalPage, true},
        {"restore_text", text, kRemotePage, kRemotePage, true},
        {"model_exists", {}, kLocalPage, kLocalPage, true},
        {"get_privacy_mode", {}, kOther, kOther, false},
        {"set_privacy_mode", {{"enabled", true}}, kOther, kOther, false},
        {"anonymize_text", text, kOther, kOther, false},
        {"restore_text", text, "http://lab.vantoric.com/chat", "http://lab.vantoric.com/chat",
         false},
        {"clear_session", {{"sessionId", "s"}}, "about:blank", "about:blank", false},
        {"show_window", {}, kOther, kOther, false},
        {"model_exists", {}, kOther, kOther, false},
        {"download_model", {}, kOther, kOther, false},
        // A call sent by the page before the window moved on to another origin, and the reverse.
        {"restore_text", text, kOther, kRemotePage, false},
        {"restore_text", text, kRemotePage, kOther, false},
    };
    for (const Case& c : cases) {
        auto answer = send({{"token", kToken}, {"page", c.page}, {"cmd", c.cmd}, {"args", c.args}},
                           c.view_url);
        const auto result = get(answer);
        if (c.served) {
            EXPECT_FALSE(result.error)
                << c.cmd << " from " << c.view_url << ": " << result.error.value_or("");
        } else {
            ASSERT_TRUE(result.error) << c.cmd << " from " << c.view_url;
            EXPECT_EQ(*result.error, c.cmd + " not allowed on this page");
        }
    }
    // Nothing was shown and no download started.
    EXPECT_TRUE(shell_.calls().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "models"));
}

TEST_F(BridgeTest, OpenerChecksTheAddressBeforeTheDesktopSeesIt) {
    // Rejected in turn: no url, a non-string url, a file address, a javascript address, and
    // arguments that are not an object at all. Every error names opener.open.
    for (const json& args : {json::object(), json{{"url", 5}}, json{{"url", "file:///etc/passwd"}},
                             json{{"url", "javascript:alert(1)"}}, json("https://example.com/")}) {
        auto answer = call("opener.open", args, kLocalPage);
        const auto result = get(answer);
        ASSERT_TRUE(result.error) << args;
        EXPECT_NE(result.error->find("opener.open"), std::string::npos) << *result.error;
    }
    // None of the rejected addresses reached the shell's open_external.
    EXPECT_TRUE(shell_.calls().empty());
}

TEST_F(BridgeTest, ModelExistsFollowsTheModelFile) {
    auto before = call("model_exists");
    EXPECT_EQ(get(before).value, false);
    // The file is placed under the program directory (dir_), not under the data directory, and its
    // presence turns the answer from false to true.
    std::filesystem::create_directories(dir_ / "models");
    std::ofstream(dir_ / "models" / "model.gguf") << "gguf";
    auto after = call("model_exists");
    EXPECT_EQ(get(after).value, true);
}

TEST_F(BridgeTest, AFailedDownloadRejectsWithItsReason) {
    // The download thread is detached: the test waits for it to end, so that nothing of it
    // is still being torn down when the process exits.
    const std::size_t threads = test::thread_count();
    auto answer = call("download_model");
    const auto result = get(answer);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (test::thread_count() > threads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // Nothing listens at the configured address, so the download must reject with a non-empty
    // reason and leave no model file under the data directory.
    ASSERT_TRUE(result.error);
    EXPECT_FALSE(result.error->empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "models" / "model.gguf"));
    // No recorded shell call may carry the text 'done' after a failed download.
    for (const auto& c : shell_.calls()) {
        EXPECT_EQ(c.find("'done'"), std::string::npos) << c;
    }
}

TEST(BridgeScripts, CarryTheSharedNamesTheChannelAndTheToken) {
    namespace names = vl::web::shell_globals;
    // Built with default settings and never attached, because the script text needs neither a
    // shell nor a page.
    Bridge bridge({}, std::make_shared<privacy::ProxyState>(), std::string(kToken));
    const std::string shell = bridge.shell_script("chan");
    // The shell script must contain the shared global names, the channel quoted as given, the
    // token, and the opener command.
    for (std::string_view part :
         {names::kBridgeObject, names::kBridgeInvoke, names::kApiObject, names::kApiCore,
          names::kApiInvoke, std::string_view("'chan'"), kToken, std::string_view("opener.open")}) {
        EXPECT_NE(shell.find(part), std::string::npos) << part;
    }
    const std::string opener(web::link_opener_script());
    EXPECT_NE(opener.find("opener.open"), std::string::npos);
    EXPECT_NE(opener.find(names::kApiObject), std::string::npos);
    for (const std::string& script : {shell, opener}) {
        // An @NAME@ pattern left in either script would mean a placeholder was never filled in.
        EXPECT_FALSE(std::regex_search(script, std::regex("@[A-Za-z_]+@")))
            << "a name was left unfilled";
    }
}

TEST(BridgeToken, IsFreshRandomHex) {
    // Two tokens in a row must each be 32 lowercase hex characters and must differ from each
    // other.
    const std::string a = Bridge::make_token();
    const std::string b = Bridge::make_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vl::app
