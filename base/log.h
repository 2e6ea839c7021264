#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace vl {

// File names of the two diagnostic files, both in the temporary directory.
inline constexpr std::string_view kServerLogName = "vantoric-server.log";
inline constexpr std::string_view kCrashLogName = "vantoric-crash.log";

// Appends "[<unix seconds>] <message>\n" to the diagnostic log with a single append.
// Never fails towards the caller: a line that cannot be written is lost.
void append_log(std::string_view message) noexcept;

// Makes the crash hook the process-wide handler of fatal errors: uncaught exceptions
// and std::terminate on any thread, and fatal errors caught by the thread entry wrappers.
void install_crash_hook() noexcept;

// Formats a diagnostic log line (exposed for tests).
std::string format_log_line(std::uint64_t seconds, std::string_view message);

// Formats a crash report: "PANIC: panicked at file:line:col" [":\n" message] "\n".
std::string format_crash_report(const std::source_location& where,
                                const std::optional<std::string>& message);

// Writes a crash report as the whole content of the crash log; errors are ignored and
// nothing is written to standard error.
void write_crash_report(const std::source_location& where,
                        const std::optional<std::string>& message) noexcept;

// Platform layer (log_<platform>.cpp).
namespace platform {
// The user's temporary directory, resolved afresh on every call.
std::filesystem::path temp_directory();
// Appends data to a file (created when missing) with one append; false on any error.
bool append_file(const std::filesystem::path& path, std::string_view data) noexcept;
// Replaces the whole content of a file (created when missing); false on any error.
bool replace_file(const std::filesystem::path& path, std::string_view data) noexcept;
}  // namespace platform

}  // namespace vl
