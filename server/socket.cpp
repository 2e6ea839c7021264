// The platform-independent part of the socket layer.
#include "server/socket.h"

namespace vl::server::net {

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this check, a self-move would close the very handle it is meant to keep. The old
    // handle is closed before the new one is taken.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kInvalidHandle;
    }
    return *this;
}

bool send_all(const Socket& socket, std::string_view data,
              std::chrono::steady_clock::time_point deadline) noexcept {
    while (!data.empty()) {
        const IoResult sent = send_some(socket, data);
        if (sent.status == IoStatus::Done) {
            data.remove_prefix(sent.bytes);
            continue;
        }
        if (sent.status != IoStatus::WouldBlock) {
            return false;
        }
        // Rounding up to whole milliseconds means a sub-millisecond remainder still waits in poll
        // instead of spinning. Only a deadline already passed gives up.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        PollItem item{socket.handle(), false, true};
        // Whatever poll reports, the loop tries send_some again; Closed or Failed then ends it
        // with false.
        poll_sockets({&item, 1}, left);
    }
    return true;
}

}  // namespace vl::server::net
