/*
 * Checks PageRecovery, which is told each time the page ends and answers Reload or ShowErrorPage.
 * It reloads at most once a minute, measured from the last reload, and shows the error page for
 * ends that come sooner.
 */
#include "app/recovery.h"

#include <gtest/gtest.h>

namespace vl::app {
namespace {

using namespace std::chrono_literals;

TEST(PageRecovery, ReloadsOnceAMinuteAndShowsTheErrorPageInBetween) {
    struct Step {
        std::chrono::milliseconds at;  // since the first end
        PageRecovery::Action action;
    };
    const Step steps[] = {
        {0ms, PageRecovery::Action::Reload},
        {59'999ms, PageRecovery::Action::ShowErrorPage},  // within a minute of the reload
        {60'000ms, PageRecovery::Action::Reload},         // a minute after it
        {60'001ms, PageRecovery::Action::ShowErrorPage},
        {119'999ms, PageRecovery::Action::ShowErrorPage},
        {300'000ms, PageRecovery::Action::Reload},
    };
    // One object for all steps, since each answer depends on the time of the last reload. Example:
    // the reload at 60 000 ms makes 119 999 ms only 59 999 ms later, so the error page is shown;
    // 300 000 ms is well past a minute, so it reloads.
    PageRecovery recovery;
    // Times are a fixed start plus offsets, so the test does not wait for real time to pass.
    const auto start = std::chrono::steady_clock::now();
    for (const Step& step : steps) {
        EXPECT_EQ(recovery.page_ended(start + step.at), step.action) << step.at.count() << " ms";
    }
}

}  // namespace
}  // namespace vl::app
