#pragma once

#include <chrono>
#include <optional>

namespace vl::app {

// A page whose process ended is loaded again once; when it ends again within this time of
// that reload, the window shows the error page instead of trying again.
inline constexpr std::chrono::seconds kReloadWindow{60};

// What to do when the process that runs a window's page ends on its own.
class PageRecovery {
  public:
    enum class Action { Reload, ShowErrorPage };

    Action page_ended(std::chrono::steady_clock::time_point now);

  private:
    std::optional<std::chrono::steady_clock::time_point> reloaded_at_;
};

}  // namespace vl::app
