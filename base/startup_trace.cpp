/*
 * Writes timed start-up steps to the log, measured on the steady clock against a single Trace made
 * on first use. startup_begin only forces that first use, so the time it records is main's start.
 * Each startup_mark reports the time since then, the time since the previous mark, and wall-clock
 * milliseconds since the epoch. It then moves the previous-mark time forward to now.
 */
#include "base/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "base/log.h"

namespace vl {
namespace {

using Clock = std::chrono::steady_clock;

struct Trace {
    Clock::time_point begun = Clock::now();
    Clock::time_point last = begun;
};

Trace& trace() noexcept {
    static Trace value;
    return value;
}

double ms(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

}  // namespace

void startup_begin() noexcept {
    trace();
}

void startup_mark(std::string_view step) noexcept {
    try {
        Trace& t = trace();
        const Clock::time_point now = Clock::now();
        const double wall = std::chrono::duration<double, std::milli>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        char figures[96];
        std::snprintf(figures, sizeof figures, ": %.1f ms after main (+%.1f ms); clock %.1f",
                      ms(now - t.begun), ms(now - t.last), wall);
        t.last = now;
        append_log("start-up: " + std::string(step) + figures);
    } catch (...) {
        // a step that cannot be told is lost, as any log line
    }
}

}  // namespace vl
