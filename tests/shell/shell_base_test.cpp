// What every backend takes from the shell's base: the main loop's run and exit, the barrier
// for exceptions of callbacks, and windows by label.
#include "shell/shell_base.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace vl::shell {
namespace {

struct FakeWindow {
    std::string label;
    // Pointing at itself makes the pointer non-null for as long as the window is open.
    const void* window = this;  // null once the window is gone
};

// A backend whose "main loop" runs the posted tasks until it is told to quit.
class FakeShell final : public ShellBase<FakeWindow> {
  public:
    FakeShell() : ShellBase(ShellOptions{}) {}

    // label_taken gives the error text when the label is already in use; otherwise the record is
    // moved into add_window.
    std::optional<std::string> create_window(const WindowOptions& options) override {
        if (auto taken = label_taken(options)) {
            return taken;
        }
        auto record = std::make_unique<FakeWindow>();
        record->label = options.label;
        add_window(std::move(record));
        return std::nullopt;
    }
    // Only the pointer is cleared and the record stays, yet find then misses the label and
    // create_window accepts it again.
    void close(std::string_view label) { find(label)->window = nullptr; }

    // Posted tasks only queue up here; they run inside run_loop.
    void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }

    int loops = 0;
    int quits = 0;
    bool hidden = false;

  protected:
    // Runs tasks in posting order until quit_loop is called or the queue empties, each through
    // guarded, the base's exception barrier; the tests show the first throw ends the loop.
    void run_loop() override {
        ++loops;
        while (!quit_requested_here_ && !tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            guarded(task);
        }
    }
    // Counts the calls and sets the flag run_loop checks before each task.
    void quit_loop() override {
        ++quits;
        quit_requested_here_ = true;
    }
    // Records the call; every test shows run hides all windows on its way out, even when it
    // throws.
    void hide_all() override { hidden = true; }

  private:
    // These overrides do nothing, as the tests never reach them.
    void show_window(std::string_view) override {}
    void hide_window(std::string_view) override {}
    std::optional<WindowState> window_state(std::string_view) const override { return {}; }
    void toggle_maximize(std::string_view) override {}
    void run_script(std::string_view, std::string) override {}
    void reload(std::string_view) override {}
    void set_document_scripts(std::string_view, std::vector<std::string>, std::vector<std::string>,
                              std::vector<std::string>) override {}
    void load(std::string_view, std::string) override {}
    void show_error_page(std::string_view, std::string) override {}
    void ask(std::string_view, Question, std::function<void(std::optional<bool>)>) override {}
    bool claim_single_instance() override { return true; }
    std::optional<std::string> create_tray(const TrayOptions&) override { return {}; }
    bool tray_shown() const override { return false; }
    void clear_browsing_data(std::function<void(std::optional<std::string>)>) override {}
    void open_external(std::string, Reply) override {}

    std::deque<std::function<void()>> tasks_;
    bool quit_requested_here_ = false;
};

TEST(ShellBase, RunsTheReadyStepAndReturnsTheExitStatus) {
    FakeShell shell;
    bool ready = false;
    // The ready step runs before the loop; the task it posts calls exit(7), which quits the loop
    // once, and run returns 7.
    EXPECT_EQ(shell.run([&] {
        ready = true;
        shell.post([&] { shell.exit(7); });
    }),
              7);
    EXPECT_TRUE(ready);
    EXPECT_EQ(shell.quits, 1);
    EXPECT_TRUE(shell.hidden);
}

TEST(ShellBase, AnExitBeforeTheLoopRunsSkipsTheLoop) {
    FakeShell shell;
    // An exit before run makes run skip the loop entirely, yet it still returns the status and
    // hides all windows.
    shell.exit(3);
    EXPECT_EQ(shell.run([] {}), 3);
    EXPECT_EQ(shell.loops, 0);
    EXPECT_EQ(shell.quits, 0);  // nothing ran that needed telling
    EXPECT_TRUE(shell.hidden);
}

TEST(ShellBase, AnExceptionOfACallbackEndsTheLoopAndIsRethrownFromRun) {
    FakeShell shell;
    bool after = false;
    // Three tasks are queued before run; the first throws, so neither the second nor the third
    // ever runs.
    shell.post([] { throw std::runtime_error("first"); });
    shell.post([] { throw std::runtime_error("second"); });
    shell.post([&] { after = true; });
    try {
        shell.run([] {});
        FAIL() << "run() returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "first");  // the first failure is the one reported
    }
    EXPECT_FALSE(after);
    EXPECT_TRUE(shell.hidden);
}

TEST(ShellBase, WindowsAreFoundByLabelWhileTheyAreThere) {
    FakeShell shell;
    WindowOptions main;
    main.label = "main";
    EXPECT_EQ(shell.create_window(main), std::nullopt);
    // A second window with the same label is refused with an error message, and the first window
    // is kept.
    EXPECT_EQ(shell.create_window(main), "a window labelled main exists already");
    ASSERT_NE(shell.find("main"), nullptr);
    EXPECT_EQ(shell.find("other"), nullptr);
    shell.close("main");
    EXPECT_EQ(shell.find("main"), nullptr);
    EXPECT_EQ(shell.create_window(main), std::nullopt);  // the label is free again
    EXPECT_NE(shell.find("main"), nullptr);
}

}  // namespace
}  // namespace vl::shell
