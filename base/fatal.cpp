/*
 * Turns fatal errors and uncaught exceptions into crash reports. raise_fatal throws FatalError;
 * the entry wrappers, and after install_crash_hook the terminate handler too, call
 * report_current_exception, which rethrows the exception to pick its message and location. report
 * writes through write_crash_report once the hook is installed and to standard error before.
 */
#include "base/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"

namespace vl {
namespace {

std::atomic<bool> g_hook_installed{false};

void report(const std::source_location& where, const std::optional<std::string>& message) noexcept {
    if (g_hook_installed.load()) {
        write_crash_report(where, message);
        return;
    }
    // Without the hook, the default handling: the report goes to standard error.
    const std::string text = format_crash_report(where, message);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

[[noreturn]] void on_terminate() noexcept {
    report_current_exception(std::source_location::current());
    // _Exit ends the process at once with kFatalExitStatus, running no atexit handlers or
    // destructors.
    std::_Exit(kFatalExitStatus);
}

}  // namespace

void raise_fatal(std::string message, std::source_location where) {
    throw FatalError(std::move(message), where);
}

void raise_fatal_silent(std::source_location where) {
    throw FatalError(std::nullopt, where);
}

void report_current_exception(std::source_location entry) noexcept {
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        report(entry, std::string("terminate called without an active exception"));
        return;
    }
    try {
        std::rethrow_exception(current);
    } catch (const FatalError& e) {
        // A FatalError keeps the location where it was raised; other exceptions only get the
        // wrapper's.
        report(e.where(), e.message());
    } catch (const std::exception& e) {
        report(entry, std::string(e.what()));
    } catch (...) {
        report(entry, std::string("unknown exception"));
    }
}

void install_crash_hook() noexcept {
    g_hook_installed.store(true);
    std::set_terminate(on_terminate);
}

}  // namespace vl
