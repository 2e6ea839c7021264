#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/origin.h"
#include "model/runtime.h"

namespace vl::server {

// Where the control server listens.
inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultPort = 7788;

// The whole request, head and body, may be at most this many bytes.
inline constexpr std::size_t kMaxRequestBytes = 16384;
// Time a client has to deliver its whole request from the moment it was accepted.
inline constexpr std::chrono::milliseconds kRequestDeadline{5000};
// Time an answer may take to leave once it is ready.
inline constexpr std::chrono::milliseconds kWriteDeadline{5000};
// Time spent reading and discarding what a client still sends after an early error answer.
inline constexpr std::chrono::milliseconds kLingerTime{1000};
// Connections held at once (being read, routed or answered); past it, new ones wait in
// the listen queue. Never more than half the process's descriptors.
inline constexpr std::size_t kMaxConnections = 512;
// Threads that run requests at once. Requests wait for a free one; browsers keep at most
// a handful of connections to one host, so long routes never hold all of them.
inline constexpr std::size_t kMaxWorkers = 32;
// A worker with nothing to do for this long ends.
inline constexpr std::chrono::milliseconds kWorkerIdleTime{10000};

// Everything the control server takes from outside. The program always uses
// default_settings(); tests pick an ephemeral port (0), short deadlines and a model runtime
// that points at temporary directories.
struct Settings {
    std::string host{kDefaultHost};
    std::uint16_t port = kDefaultPort;  // 0: any free port; the Host check uses the bound one
    std::size_t max_request_bytes = kMaxRequestBytes;
    std::chrono::milliseconds request_deadline = kRequestDeadline;
    std::chrono::milliseconds write_deadline = kWriteDeadline;
    std::chrono::milliseconds linger_time = kLingerTime;
    std::size_t max_connections = kMaxConnections;
    std::size_t max_workers = kMaxWorkers;
    std::chrono::milliseconds worker_idle_time = kWorkerIdleTime;
    // Origins whose pages may call the server. Requests without an Origin header (local
    // programs) are always served.
    std::vector<Origin> allowed_origins;
    model::Settings model;
};

// The program's settings: 127.0.0.1:7788, the limits above, the AI web application's
// origin and the program's own asset origin, and the model runtime's defaults.
Settings default_settings();

}  // namespace vl::server
