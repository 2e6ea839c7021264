/*
 * Reloads an ended page, but shows the error page when the previous reload was less than
 * kReloadWindow ago.
 */
#include "app/recovery.h"

namespace vl::app {

PageRecovery::Action PageRecovery::page_ended(std::chrono::steady_clock::time_point now) {
    if (reloaded_at_ && now - *reloaded_at_ < kReloadWindow) {
        return Action::ShowErrorPage;
    }
    reloaded_at_ = now;
    return Action::Reload;
}

}  // namespace vl::app
