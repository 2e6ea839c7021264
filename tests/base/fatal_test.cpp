/*
 * Checks how fatal errors end the code that raises them. raise_fatal, or an uncaught exception in
 * a thread started by spawn_detached, stops only that thread and writes the crash log, and
 * run_main_body turns a failed expectation into kFatalExitStatus. An exception escaping a plain
 * std::thread ends a separate probe process. Each test points the temporary-directory variable at
 * its own folder, where the crash log goes, and installs the crash hook first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fatal.h"
#include "base/log.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

class FatalTest : public ::testing::Test {
  protected:
    void SetUp() override { install_crash_hook(); }

    std::string crash_log() const { return test::read_file(dir / kCrashLogName); }

    test::TempDir dir;
    test::ScopedEnv tmpdir{test::kTempDirVariable, dir.path().string()};
};

template <typename Pred>
bool wait_for(Pred pred) {
    // Polls every 10 ms for at most 500 tries, about five seconds, then checks once more so the
    // caller gets the final state.
    for (int i = 0; i < 500 && !pred(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

TEST_F(FatalTest, FatalErrorOnAThreadEndsThatThreadOnlyAndIsReported) {
    std::atomic<bool> after{false};
    std::atomic<bool> finished{false};
    // Kept out of assertion macros: inside a macro argument the compiler reports the
    // macro's own line.
    const int line = static_cast<int>(std::source_location::current().line()) + 2;
    // The lambda is laid out so that raise_fatal sits exactly two lines below the line where line
    // was computed.
    const bool started = spawn_detached([&] {
        raise_fatal("lock poisoned");
        after = true;  // never reached
    });
    ASSERT_TRUE(started);
    // A second thread that runs to its end shows the process outlived the first thread's fatal
    // error.
    ASSERT_TRUE(spawn_detached([&] { finished = true; }));
    ASSERT_TRUE(wait_for([&] { return !crash_log().empty() && finished; }));
    EXPECT_FALSE(after);
    const std::string log = crash_log();
    EXPECT_EQ(
        log.rfind("PANIC: panicked at tests/base/fatal_test.cpp:" + std::to_string(line) + ":", 0),
        0u)
        << log;
    EXPECT_NE(log.find(":\nlock poisoned\n"), std::string::npos) << log;
}

TEST_F(FatalTest, UncaughtExceptionOnAThreadCarriesItsMessage) {
    ASSERT_TRUE(spawn_detached([] { throw std::runtime_error("index out of range"); }));
    ASSERT_TRUE(wait_for([&] { return !crash_log().empty(); }));
    EXPECT_NE(crash_log().find(":\nindex out of range\n"), std::string::npos) << crash_log();
}

TEST_F(FatalTest, FailedExpectationWithoutMessageIsOneLine) {
    run_thread_body([] { raise_fatal_silent(); });
    const std::string log = crash_log();
    // Without a message, the report is its header line alone.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.rfind("PANIC: panicked at tests/base/fatal_test.cpp:", 0), 0u) << log;
}

TEST_F(FatalTest, MainBodyEndsWithStatus101) {
    // expect with a false condition ends the body, and run_main_body reports it and returns the
    // fatal status instead of the body's 0.
    EXPECT_EQ(run_main_body([]() -> int {
                  expect(false, "constant does not parse");
                  return 0;
              }),
              kFatalExitStatus);
    EXPECT_NE(crash_log().find("constant does not parse"), std::string::npos);
    EXPECT_EQ(run_main_body([] { return 0; }), 0);
}

// An exception that escapes a thread reaches std::terminate, whose handler is the crash
// hook: the report, status 101, and nothing on standard error. Run in a process of its own.
TEST_F(FatalTest, AnExceptionEscapingAThreadEndsTheProcessWith101) {
    // The probe's standard error is merged into its output, so an empty first line shows nothing
    // was printed before it exited.
    test::Child probe({VL_CRASH_PROBE_PATH}, test::Child::Input::Inherit,
                      test::Child::Errors::ToOutput);
    ASSERT_TRUE(probe.started());
    EXPECT_EQ(probe.first_line(std::chrono::seconds(60)), "");
    EXPECT_EQ(probe.wait_exit(std::chrono::seconds(60)), kFatalExitStatus);
    const std::string log = crash_log();
    EXPECT_EQ(log.rfind("PANIC: panicked at ", 0), 0u) << log;
    EXPECT_NE(log.find(":\nescaped a thread\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vl
