/*
 * Checks the diagnostic logs written into the temporary directory. format_log_line and
 * format_crash_report give the exact text, and append_log adds a timestamped line to the server
 * log. write_crash_report replaces the crash log with a single report, and startup_begin and
 * startup_mark log start-up steps with their timings. The fixture points the temporary-directory
 * variable at a fresh folder per test, and the log functions look it up at each write.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/startup_trace.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

class LogTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::ScopedEnv tmpdir{test::kTempDirVariable, dir.path().string()};

    std::string server_log() const { return test::read_file(dir / kServerLogName); }
};

TEST(LogFormat, LineIsBracketedSecondsSpaceMessageNewline) {
    // The line is seconds since the epoch in brackets, one space, the message as given (embedded
    // newlines included), then a single newline.
    EXPECT_EQ(format_log_line(0, ""), "[0] \n");
    EXPECT_EQ(format_log_line(1734400000, "HTTP server on 127.0.0.1:7788"),
              "[1734400000] HTTP server on 127.0.0.1:7788\n");
    EXPECT_EQ(format_log_line(5, "a\nb"), "[5] a\nb\n");
}

TEST(LogFormat, CrashReportWithAndWithoutMessage) {
    const auto here = std::source_location::current();
    const std::string location = std::string(here.file_name()) + ":" + std::to_string(here.line()) +
                                 ":" + std::to_string(here.column());
    // The location reads file:line:column. With a message it ends in a colon and the message goes
    // on the next line; without one, the header is the whole report.
    EXPECT_EQ(format_crash_report(here, std::string("boom")),
              "PANIC: panicked at " + location + ":\nboom\n");
    EXPECT_EQ(format_crash_report(here, std::nullopt), "PANIC: panicked at " + location + "\n");
}

TEST_F(LogTest, AppendsTimestampedLinesAfterExistingContent) {
    // An earlier run left a line without a final line feed: the new line starts after it.
    test::write_file(dir / kServerLogName, "old line");
    const auto before = std::chrono::system_clock::now();
    append_log("first");
    append_log("");
    append_log("two\nlines");
    const auto after = std::chrono::system_clock::now();

    const std::string log = server_log();
    // No newline is added before the new line, so it starts right after the old text.
    ASSERT_EQ(log.rfind("old line[", 0), 0u) << log;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        log, m, std::regex(R"(old line\[(\d+)\] first\n\[\d+\] \n\[\d+\] two\nlines\n)")))
        << log;
    const auto secs = std::stoll(m[1]);
    // The logged seconds must fall between the wall-clock seconds read before and after the
    // writes.
    EXPECT_GE(secs,
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_LE(secs,
              std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
}

TEST_F(LogTest, TemporaryDirectoryIsResolvedAtEveryWrite) {
    test::TempDir other;
    {
        // While this scope lasts, the variable names another folder and the write goes there;
        // after it, the fixture's folder is used again.
        test::ScopedEnv moved(test::kTempDirVariable, other.path().string());
        append_log("to the other directory");
    }
    append_log("back home");
    EXPECT_NE(test::read_file(other / kServerLogName).find("to the other directory"),
              std::string::npos);
    EXPECT_EQ(server_log().find("to the other directory"), std::string::npos);
    EXPECT_NE(server_log().find("back home"), std::string::npos);
}

TEST_F(LogTest, MissingTemporaryDirectoryLosesTheLineQuietly) {
    const auto missing = dir / "missing";
    test::ScopedEnv gone(test::kTempDirVariable, missing.string());
    append_log("lost");
    write_crash_report(std::source_location::current(), std::string("lost too"));
    // Neither call creates the missing folder, and neither one fails the test.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(LogTest, ConcurrentWritersKeepLinesWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    // Eight threads of 200 lines each, every line over 300 bytes, give 1600 lines. Each must match
    // whole, with no line split or mixed with another.
    const std::string payload(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                append_log("t" + std::to_string(t) + " " + payload);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const std::string log = server_log();
    std::istringstream lines(log);
    std::string line;
    int count = 0;
    const std::regex whole(R"(\[\d+\] t\d )" + payload);
    while (std::getline(lines, line)) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, CrashLogHoldsOnlyTheLatestReport) {
    test::write_file(dir / kCrashLogName, "a much longer report from an earlier run\n\n\n");
    write_crash_report(std::source_location::current(), std::string("first"));
    const auto where = std::source_location::current();
    write_crash_report(where, std::nullopt);
    // The second report replaces the file completely, leaving no trace of the older, longer text
    // or of the first report.
    EXPECT_EQ(test::read_file(dir / kCrashLogName), format_crash_report(where, std::nullopt));
}

// The start-up's steps: in order, each with the time since main, its own cost and the clock
// that tools line them up with, in the form bench/desktop/measure.py reads.
TEST_F(LogTest, StartupStepsInOrderWithTheirTimes) {
    startup_begin();
    const double before = std::chrono::duration<double, std::milli>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    startup_mark("first step");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    startup_mark("second step");

    // The groups are the step name, the milliseconds after main, the step's own cost since the
    // previous mark, and the wall-clock time in milliseconds since the epoch.
    const std::regex line(
        R"(\[[0-9]+\] start-up: (.+): ([0-9.]+) ms after main \(\+([0-9.]+) ms\); clock ([0-9.]+))");
    std::vector<std::smatch> steps;
    const std::string log = server_log();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        steps.push_back(*it);
    }
    ASSERT_EQ(steps.size(), 2u) << log;
    EXPECT_EQ(steps[0][1], "first step");
    EXPECT_EQ(steps[1][1], "second step");
    // The 5 ms sleep between the marks must show both in the total and in the second step's own
    // cost.
    EXPECT_GE(std::stod(steps[1][2]), std::stod(steps[0][2]) + 5);
    EXPECT_GE(std::stod(steps[1][3]), 5);
    // 1 ms of slack allows for rounding between the clock value and the time read just before the
    // first mark.
    EXPECT_GE(std::stod(steps[0][4]), before - 1);
    EXPECT_GE(std::stod(steps[1][4]), std::stod(steps[0][4]));
}

}  // namespace
}  // namespace vl
