#pragma once

#include <mutex>

#include "privacy/session.h"

namespace vl::privacy {

// The control server's record: its own privacy flag, independent of ProxyState's.
struct AppState {
    std::mutex mutex;
    bool privacy_mode = false;
};

// The command state of the five privacy commands.
struct ProxyState {
    std::mutex mutex;
    SessionTable sessions;
    bool privacy_mode = false;
};

}  // namespace vl::privacy
