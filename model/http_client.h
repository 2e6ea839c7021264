#pragma once

// The runtime's HTTP client (libcurl, in process): health probes, the model request and
// the model download. Requests to the loopback interface never go through a proxy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vl::model {

struct HttpResponse {
    bool started = true;  // false when no transfer could be set up at all
    // The transfer completed, whatever the HTTP status: a 500 answer is a completed
    // transfer, a refused connection or a time-out is not.
    bool transferred = false;
    long status = 0;    // HTTP status, 0 when no answer arrived
    std::string body;   // what arrived, also when the transfer broke off
    std::string error;  // libcurl's error text when !transferred
};

HttpResponse http_get(const std::string& url, std::chrono::milliseconds limit);

// POST with "Content-Type: application/json" and the body sent as it stands.
HttpResponse http_post_json(const std::string& url, std::string_view body,
                            std::chrono::milliseconds limit);

// Receives the downloaded bytes in order; false stops the transfer as failed.
using DownloadSink = std::function<bool(std::string_view chunk)>;
// Told the count of bytes handed to the sink so far, repeatedly while the transfer runs
// (also while it stalls, about once a second); false stops the transfer as failed.
using DownloadTick = std::function<bool(std::uint64_t bytes)>;

struct DownloadResult {
    bool ok = false;
    std::uint64_t bytes = 0;
    std::string error;  // libcurl's error text when !ok
};

struct DownloadLimits {
    std::chrono::milliseconds total{0};  // the whole transfer
    // Fails the transfer when fewer than low_speed_bytes a second arrive for low_speed_time.
    std::uint64_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
};

// GET that follows redirects and fails on an HTTP error status (>= 400), so an error page
// is never taken for the file.
DownloadResult http_download(const std::string& url, const DownloadLimits& limits,
                             const DownloadSink& sink, const DownloadTick& tick);

struct HostPort {
    std::string host;  // without the brackets of an IPv6 literal
    std::string port;  // the scheme's default when the URL names none
};
// Host and port of an absolute URL, or nothing when it does not parse.
std::optional<HostPort> parse_host_port(const std::string& url);

}  // namespace vl::model
