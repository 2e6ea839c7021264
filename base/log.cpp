/*
 * Formats diagnostic lines and crash reports and hands them to the platform layer. That layer
 * appends lines to the server log and overwrites the crash log. The two writers swallow every
 * exception, so logging never disturbs the caller.
 */
#include "base/log.h"

#include <chrono>
#include <cstdint>

namespace vl {

std::string format_log_line(std::uint64_t seconds, std::string_view message) {
    std::string line;
    // 24 extra bytes cover the brackets, space, newline and up to 20 digits of a 64-bit count. For
    // example, 5 and "ready" give "[5] ready\n".
    line.reserve(message.size() + 24);
    line += '[';
    line += std::to_string(seconds);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

std::string format_crash_report(const std::source_location& where,
                                const std::optional<std::string>& message) {
    std::string report = "PANIC: panicked at ";
    report += where.file_name();
    report += ':';
    report += std::to_string(where.line());
    report += ':';
    report += std::to_string(where.column());
    if (message) {
        report += ":\n";
        report += *message;
    }
    report += '\n';
    return report;
}

void append_log(std::string_view message) noexcept {
    try {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
        // A clock before the epoch gives a negative count, which is written as 0.
        const std::uint64_t seconds = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
        platform::append_file(platform::temp_directory() / kServerLogName,
                              format_log_line(seconds, message));
    } catch (...) {
        // The line is lost; the caller never sees a failure.
    }
}

void write_crash_report(const std::source_location& where,
                        const std::optional<std::string>& message) noexcept {
    try {
        // The report replaces the whole crash log, so only the latest crash is kept, and a false
        // return is ignored.
        platform::replace_file(platform::temp_directory() / kCrashLogName,
                               format_crash_report(where, message));
    } catch (...) {
    }
}

}  // namespace vl
