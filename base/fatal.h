#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <utility>

namespace vl {

// Exit status of the process after a fatal error on the main thread.
inline constexpr int kFatalExitStatus = 101;

// An unrecoverable failure, carrying where it was raised and, as a rule, a message.
// It unwinds to the entry wrapper of its thread, which reports it through the crash hook
// and ends that thread (on the main thread, the process).
class FatalError : public std::exception {
  public:
    FatalError(std::optional<std::string> message, std::source_location where)
        : message_(std::move(message)), where_(where) {}

    const char* what() const noexcept override {
        return message_ ? message_->c_str() : "fatal error";
    }
    const std::optional<std::string>& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }

  private:
    std::optional<std::string> message_;
    std::source_location where_;
};

// Raises a fatal error at the caller's source location.
[[noreturn]] void raise_fatal(std::string message,
                              std::source_location where = std::source_location::current());
[[noreturn]] void raise_fatal_silent(std::source_location where = std::source_location::current());

// Raises a fatal error when an invariant does not hold.
inline void expect(bool condition, const char* message,
                   std::source_location where = std::source_location::current()) {
    if (!condition) {
        raise_fatal(message, where);
    }
}

// Reports the exception in flight (or a plain failure) through the crash hook. Used by
// the entry wrappers; `entry` names the wrapper for failures that carry no location.
void report_current_exception(std::source_location entry) noexcept;

// Runs the body of a thread: a fatal error or uncaught exception is reported through the
// crash hook and ends this thread only.
template <typename F>
void run_thread_body(F&& body,
                     std::source_location entry = std::source_location::current()) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
        report_current_exception(entry);
    }
}

// Starts a detached thread whose body runs inside the entry wrapper. A thread that cannot
// be created is reported to the caller as false.
template <typename F>
bool spawn_detached(F&& body,
                    std::source_location entry = std::source_location::current()) noexcept {
    try {
        std::thread([fn = std::forward<F>(body), entry]() mutable {
            run_thread_body(fn, entry);
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}

// Runs the main thread's body: a fatal error is reported through the crash hook and the
// process ends with kFatalExitStatus.
template <typename F>
int run_main_body(F&& body, std::source_location entry = std::source_location::current()) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        report_current_exception(entry);
        return kFatalExitStatus;
    }
}

}  // namespace vl
