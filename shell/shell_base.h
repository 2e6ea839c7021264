#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

// What every backend of the shell does alike: it keeps the options, the windows by label,
// the main loop's run and exit, and the barrier that stops an exception of a callback at the
// platform's C frames. A backend derives from ShellBase<its window record> and fills in the
// loop itself (run_loop, quit_loop, hide_all) and the rest of the interface.
namespace vl::shell {

// What the base needs of a backend's window record: its label and its native window, which
// the backend sets to null once the window is gone for good.
template <typename Record>
concept WindowRecordType = requires(const Record& record) {
    { record.label } -> std::convertible_to<std::string_view>;
    { record.window == nullptr } -> std::convertible_to<bool>;
};

template <WindowRecordType Record>
class ShellBase : public Shell {
  public:
    int run(std::function<void()> on_ready) final {
        post(std::move(on_ready));
        running_ = true;
        if (!quit_requested_) {
            run_loop();
        }
        running_ = false;
        // What the program still does before it ends is not the user's to see.
        hide_all();
        if (failure_) {
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
        return exit_status_;
    }

    void exit(int status) final {
        exit_status_ = status;
        quit_requested_ = true;
        if (running_) {
            quit_loop();
        }
    }

    // The window labelled `label`, while it is there.
    Record* find(std::string_view label) const {
        for (const auto& record : windows_) {
            if (record->label == label && !(record->window == nullptr)) {
                return record.get();
            }
        }
        return nullptr;
    }

    const ShellOptions& options() const { return options_; }

    // Runs a callback of the platform's event loop. C frames and the window procedure cannot
    // unwind, so an exception ends the main loop and run() rethrows it.
    template <typename F>
    void guarded(F&& body) noexcept {
        try {
            std::forward<F>(body)();
        } catch (...) {
            if (!failure_) {
                failure_ = std::current_exception();
            }
            exit(exit_status_);
        }
    }

  protected:
    explicit ShellBase(ShellOptions options) : options_(std::move(options)) {}

    // Runs the platform's main loop until quit_loop().
    virtual void run_loop() = 0;
    // Makes run_loop() return; called on the main thread while it runs.
    virtual void quit_loop() = 0;
    // Hides every window and the tray icon at once, once the loop has ended.
    virtual void hide_all() = 0;

    // Whether exit() has been asked for.
    bool quit_requested() const { return quit_requested_; }

    // Why a window with the options' label cannot be made (nothing when it can).
    std::optional<std::string> label_taken(const WindowOptions& window) const {
        if (find(window.label) != nullptr) {
            return "a window labelled " + window.label + " exists already";
        }
        return std::nullopt;
    }

    // Keeps a new window's record; the record stays at its address for the shell's life.
    Record& add_window(std::unique_ptr<Record> record) {
        windows_.push_back(std::move(record));
        return *windows_.back();
    }

    const std::vector<std::unique_ptr<Record>>& windows() const { return windows_; }

    ShellOptions options_;

  private:
    std::vector<std::unique_ptr<Record>> windows_;
    int exit_status_ = 0;
    bool running_ = false;
    bool quit_requested_ = false;
    std::exception_ptr failure_;
};

}  // namespace vl::shell
