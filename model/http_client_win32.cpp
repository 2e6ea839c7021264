// The runtime's HTTP client on Windows: WinHTTP, with the limits and verdicts of the libcurl
// client of the other platforms.
#include <windows.h>
#include <winhttp.h>

#include <array>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text_win32.h"
#include "model/http_client.h"
#include "vantoric/build_config.h"

namespace vl::model {
namespace {

using Clock = std::chrono::steady_clock;

// Redirects a download follows at most.
constexpr DWORD kMaxRedirects = 50;
// The most a single read asks for; `buffer` in `transfer` has this size.
constexpr DWORD kReadChunk = 64 * 1024;

// Closes session, connection and request handles when their `Internet` owner goes out of scope, on
// every return path of `transfer`.
struct InternetCloser {
    void operator()(HINTERNET handle) const noexcept { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// The pieces `WinHttpConnect` and `WinHttpOpenRequest` take: the host without brackets, a numeric
// port and the request target.
struct Url {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring target;  // path and query
};

// An absolute http or https URL taken apart ("scheme://host[:port][/path][?query]", the
// host a name, an IPv4 address or a bracketed IPv6 address); nothing for anything else.
std::optional<Url> crack(const std::string& url) {
    Url result;
    std::string_view rest = url;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        result.https = true;
        rest.remove_prefix(8);
    } else {
        return std::nullopt;
    }
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? "" : rest.substr(end);
    target = target.substr(0, target.find('#'));
    // A URL carrying user credentials ("user@host") is refused instead of being sent on.
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = authority;
    std::string_view port;
    // In a bracketed IPv6 literal the colons belong to the address, so the port can only follow
    // the ']'.
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        // The last colon splits host and port: "host:8080" gives port "8080". A trailing "host:"
        // leaves the port empty and takes the default.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    unsigned number = result.https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (!port.empty()) {
        const auto [last, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        // The port must be all digits in 1..65535; "80x", "0" and "70000" all reject the URL.
        if (error != std::errc() || last != port.data() + port.size() || number == 0 ||
            number > 65535) {
            return std::nullopt;
        }
    }
    if (host.empty() || host.find_first_of(" \t\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    result.host = win32::to_wide(host);
    result.port = static_cast<INTERNET_PORT>(number);
    result.target = target.empty() ? L"/" : win32::to_wide(target);
    if (result.target.front() == L'?') {
        result.target.insert(0, 1, L'/');
    }
    return result;
}

bool is_loopback(const std::wstring& host) {
    return host == L"127.0.0.1" || host == L"localhost" || host == L"::1";
}

// WinHTTP's time-out, or the socket's as some implementations pass it on (wine's).
bool timed_out(DWORD error) {
    constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
    return error == ERROR_WINHTTP_TIMEOUT || error == kSocketTimedOut;
}

// Looks up the text in WinHTTP's message table first and the system's second, then appends the
// number, giving text such as "<message> (WinHTTP error N)".
std::string winhttp_error(DWORD error) {
    wchar_t* message = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                             FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), error, 0,
                         reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 && message != nullptr ? win32::to_utf8({message, length}) : "";
    ::LocalFree(message);
    // Trailing line breaks, spaces and full stops are trimmed so that the text fits into the
    // longer sentence built below.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    // Both time-out codes get one fixed text, so a socket time-out and a WinHTTP time-out read
    // alike.
    if (timed_out(error)) {
        text = "Operation timed out";
    }
    return (text.empty() ? "HTTP transfer failed" : text) + " (WinHTTP error " +
           std::to_string(error) + ")";
}

// Milliseconds left until the deadline, at least 1 (WinHTTP takes 0 as "no limit").
int left_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to 1..INT_MAX: a deadline already passed gives 1 ms, not WinHTTP's "no limit".
    return left < 1 ? 1 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Settings that set the GET and POST calls apart from `http_download`: GET and POST leave every
// field at its default except `post_body`.
struct Options {
    const std::string_view* post_body = nullptr;
    bool follow_redirects = false;
    bool fail_on_error_status = false;
    const DownloadSink* sink = nullptr;
    // Fails the transfer when fewer than low_speed_bytes a second arrive for low_speed_time
    // (0: no such limit).
    std::uint64_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
};

// The common result that `as_response` and `http_download` reshape; `bytes` counts the body
// whether it went to `body` or to the sink.
struct Outcome {
    bool started = true;
    bool ok = false;
    long status = 0;
    std::uint64_t bytes = 0;
    std::string body;
    std::string error;
};

// One request within the limit: the whole transfer, redirects included, ends by then.
Outcome transfer(const std::string& url, std::chrono::milliseconds limit, const Options& options) {
    Outcome outcome;
    // Fixed before anything else, so resolving, connecting, redirects and reading all draw on the
    // same budget.
    const Clock::time_point deadline = Clock::now() + limit;
    // A URL that does not parse fails with `started` false, as when no transfer can be set up.
    const std::optional<Url> target = crack(url);
    if (!target) {
        outcome.started = false;
        outcome.error = "URL using bad/illegal format or unsupported scheme: " + url;
        return outcome;
    }
    // Loopback addresses are always reached directly; anything else takes the system's proxy
    // settings, as a browser would.
    static const std::wstring agent =
        win32::to_wide(std::string("Vantoric-Lab/") + build::kVersion);
    Internet session;
    if (!is_loopback(target->host)) {
        // Tries automatic proxy discovery first. When that session cannot be opened, the next step
        // falls back to the default proxy settings; for loopback hosts that next step is the only
        // attempt, and it uses no proxy.
        session.reset(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) {
        session.reset(::WinHttpOpen(agent.c_str(),
                                    is_loopback(target->host) ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                              : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!session) {
        outcome.started = false;
        outcome.error = "cannot create an HTTP transfer: " + winhttp_error(::GetLastError());
        return outcome;
    }
    // Sets the resolve, connect, send and receive time-outs all to the time left. The receive
    // time-out is narrowed again before the response and before each read.
    const int all = left_ms(deadline);
    ::WinHttpSetTimeouts(session.get(), all, all, all, all);
    const Internet connection(
        ::WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
    if (!connection) {
        outcome.error = winhttp_error(::GetLastError());
        return outcome;
    }
    const Internet request(::WinHttpOpenRequest(
        connection.get(), options.post_body != nullptr ? L"POST" : L"GET", target->target.c_str(),
        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        target->https ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        outcome.error = winhttp_error(::GetLastError());
        return outcome;
    }
    // Downloads follow at most `kMaxRedirects` redirects. GET and POST return a redirect answer as
    // it stands.
    if (options.follow_redirects) {
        DWORD redirects = kMaxRedirects;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                           sizeof redirects);
    } else {
        DWORD feature = WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    }

    const wchar_t* headers = WINHTTP_NO_ADDITIONAL_HEADERS;
    DWORD headers_length = 0;
    void* body = WINHTTP_NO_REQUEST_DATA;
    DWORD body_length = 0;
    static constexpr wchar_t kJsonHeader[] = L"Content-Type: application/json\r\n";
    if (options.post_body != nullptr) {
        headers = kJsonHeader;
        // -1 tells WinHTTP that the header string ends with a zero character, so WinHTTP measures
        // it.
        headers_length = static_cast<DWORD>(-1);
        body = const_cast<char*>(options.post_body->data());
        // The length is passed as both the optional data and the total length, so the whole body
        // goes out with the send call.
        body_length = static_cast<DWORD>(options.post_body->size());
    }
    if (!::WinHttpSendRequest(request.get(), headers, headers_length, body, body_length,
                              body_length, 0)) {
        outcome.error = winhttp_error(::GetLastError());
        return outcome;
    }
    // The speed check runs only when both the byte rate and the window are positive.
    const bool watch_speed = options.low_speed_bytes > 0 && options.low_speed_time.count() > 0;
    const std::string too_slow = "Operation too slow. Less than " +
                                 std::to_string(options.low_speed_bytes) +
                                 " bytes/sec transferred the last " +
                                 std::to_string(options.low_speed_time.count()) + " seconds";
    // A server that stays silent fails at the low-speed limit, as one that stalls later.
    const int window_ms =
        watch_speed ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           options.low_speed_time)
                                           .count())
                    : 0x7fffffff;
    // The wait for the response headers is capped by both the deadline and the speed window. With
    // a 30-second window and 60 seconds left, it waits 30 seconds.
    int receive_ms = left_ms(deadline);
    receive_ms = receive_ms < window_ms ? receive_ms : window_ms;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_ms,
                       sizeof receive_ms);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive_ms,
                       sizeof receive_ms);
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
        const DWORD error = ::GetLastError();
        // A time-out before the deadline, with the speed check on, can only come from the window
        // cap, so it is reported as too slow.
        const bool stalled = watch_speed && timed_out(error) && Clock::now() < deadline;
        outcome.error = stalled ? too_slow : winhttp_error(error);
        return outcome;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    outcome.status = static_cast<long>(status);
    // Checked on the final answer, after any redirects, so an error page never reaches the sink.
    if (options.fail_on_error_status && status >= 400) {
        outcome.error = "The requested URL returned error: " + std::to_string(status);
        return outcome;
    }
    // A Content-Length that the body falls short of means a transfer broken off.
    std::optional<std::uint64_t> expected;
    wchar_t length_text[32];
    DWORD length_size = sizeof length_text;
    // Without a Content-Length header there is nothing to compare against, and a body of any
    // length passes.
    if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                              WINHTTP_HEADER_NAME_BY_INDEX, length_text, &length_size,
                              WINHTTP_NO_HEADER_INDEX)) {
        expected = std::wcstoull(length_text, nullptr, 10);
    }

    // Allocated once and reused for every read.
    std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    Clock::time_point window_start = Clock::now();
    std::uint64_t window_bytes = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Checked at the top of each pass, so a transfer that trickles in can still end at the
        // overall limit.
        if (now >= deadline) {
            outcome.error = "Operation timed out after " + std::to_string(limit.count()) +
                            " milliseconds with " + std::to_string(outcome.bytes) +
                            " bytes received";
            return outcome;
        }
        // Once a window has passed, the bytes in it must reach rate × seconds. With 1000 bytes a
        // second and 30 seconds, fewer than 30000 new bytes fail the transfer. Otherwise a new
        // window starts now.
        if (watch_speed && now - window_start >= options.low_speed_time) {
            if (outcome.bytes - window_bytes <
                options.low_speed_bytes *
                    static_cast<std::uint64_t>(options.low_speed_time.count())) {
                outcome.error = too_slow;
                return outcome;
            }
            window_start = now;
            window_bytes = outcome.bytes;
        }
        // Narrowed before each read because the deadline moves closer with every pass.
        int read_ms = left_ms(deadline);
        // A read that waits past the window can only end too slow.
        read_ms = read_ms < window_ms ? read_ms : window_ms;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &read_ms, sizeof read_ms);
        // A read takes what has arrived: asked for more, WinHTTP would wait for all of it.
        DWORD available = 0;
        DWORD got = 0;
        // `WinHttpQueryDataAvailable` waits until data arrive or the body ends. An `available` of
        // 0 skips the read and leaves `got` at 0, which ends the loop.
        if (!::WinHttpQueryDataAvailable(request.get(), &available) ||
            (available > 0 &&
             !::WinHttpReadData(request.get(), buffer.get(),
                                available < kReadChunk ? available : DWORD{kReadChunk}, &got))) {
            const DWORD error = ::GetLastError();
            const bool stalled = watch_speed && timed_out(error) && Clock::now() < deadline;
            outcome.error = stalled ? too_slow : winhttp_error(error);
            return outcome;
        }
        // The body is complete. It is checked against Content-Length after the loop.
        if (got == 0) {
            break;
        }
        const std::string_view chunk(buffer.get(), got);
        // Downloads hand each chunk to the sink, and only then are its bytes counted. Other
        // requests keep the body in `outcome.body`.
        if (options.sink != nullptr) {
            if (!(*options.sink)(chunk)) {
                outcome.error = "Failure writing output to destination";
                return outcome;
            }
        } else {
            outcome.body.append(chunk);
        }
        outcome.bytes += got;
    }
    // Example: a Content-Length of 1000 with 600 bytes read fails with 400 bytes remaining.
    if (expected && outcome.bytes < *expected) {
        outcome.error = "transfer closed with " + std::to_string(*expected - outcome.bytes) +
                        " bytes remaining to read";
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

// Moves the body and the error text out, since the outcome is no longer needed.
HttpResponse as_response(Outcome outcome) {
    HttpResponse response;
    response.started = outcome.started;
    response.transferred = outcome.ok;
    response.status = outcome.status;
    response.body = std::move(outcome.body);
    response.error = std::move(outcome.error);
    return response;
}

}  // namespace

HttpResponse http_get(const std::string& url, std::chrono::milliseconds limit) {
    // No redirects are followed and no status fails the call: a 500 answer comes back with
    // `transferred` true.
    return as_response(transfer(url, limit, Options{}));
}

HttpResponse http_post_json(const std::string& url, std::string_view body,
                            std::chrono::milliseconds limit) {
    Options options;
    // `body` lives in this frame, and `transfer` is synchronous, so the pointer stays valid for
    // the whole request.
    options.post_body = &body;
    return as_response(transfer(url, limit, options));
}

DownloadResult http_download(const std::string& url, const DownloadLimits& limits,
                             const DownloadSink& sink, const DownloadTick& tick) {
    // The transfer runs on a thread of its own while this one tells the observer the bytes
    // so far, after every chunk and about once a second while the transfer waits. When the
    // observer says stop, this thread returns at once: a synchronous WinHTTP call cannot be
    // broken off, so the transfer is left to end at its own time-out, and hands nothing more
    // to the sink.
    struct Shared {
        // Guarded by `mutex`. `finished` is set by the worker when `transfer` returns; `abandoned`
        // is set when the observer says stop. `bytes` counts what the sink accepted.
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
        bool abandoned = false;
        std::uint64_t bytes = 0;
        Outcome outcome;
    };
    // Shared ownership keeps the state alive for a detached worker after this call has returned.
    auto shared = std::make_shared<Shared>();
    // An empty `tick` never stops the transfer.
    auto observe = [&tick](std::uint64_t bytes) { return !tick || tick(bytes); };
    // Runs on the transfer's thread, under the lock, only while this call waits for it.
    DownloadSink to_caller = [&sink, &observe, shared](std::string_view chunk) {
        std::lock_guard lock(shared->mutex);
        // Once abandoned, the sink is never called again and the worker's transfer fails at its
        // next chunk.
        if (shared->abandoned || !sink(chunk)) {
            return false;
        }
        shared->bytes += chunk.size();
        // Calls the observer after every accepted chunk. A refusal marks the transfer abandoned
        // and wakes the waiting thread so that it returns at once.
        if (!observe(shared->bytes)) {
            shared->abandoned = true;
            shared->changed.notify_all();
            return false;
        }
        return true;
    };
    // `url`, `limits` and `to_caller` are copied into the thread, so the options it builds stay
    // valid after a detach.
    std::thread worker([url, limits, shared, to_caller] {
        Options options;
        options.follow_redirects = true;
        options.fail_on_error_status = true;
        options.sink = &to_caller;
        options.low_speed_bytes = limits.low_speed_bytes;
        options.low_speed_time = limits.low_speed_time;
        // Runs without the lock, which `to_caller` takes only around each chunk.
        Outcome outcome = transfer(url, limits.total, options);
        std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(outcome);
        shared->finished = true;
        shared->changed.notify_all();
    });

    DownloadResult result;
    std::unique_lock lock(shared->mutex);
    while (!shared->finished && !shared->abandoned) {
        // The predicate makes a wake-up from a notification return true. Only a full second
        // without change returns false and triggers a tick.
        const bool woken = shared->changed.wait_for(
            lock, std::chrono::seconds(1), [&] { return shared->finished || shared->abandoned; });
        // Called on this thread while holding the lock, so it never runs at the same time as a
        // tick from `to_caller`.
        if (!woken && !observe(shared->bytes)) {
            shared->abandoned = true;
        }
    }
    // Abandoned before the worker finished: returns the bytes accepted so far and leaves the
    // thread to end at its own time-out.
    if (!shared->finished) {
        result.bytes = shared->bytes;
        result.error = "Callback aborted";
        lock.unlock();
        worker.detach();
        return result;
    }
    lock.unlock();
    // The worker has already stored its outcome; `join` only waits for the thread to exit, after
    // which `shared->outcome` is read without the lock.
    worker.join();
    result.ok = shared->outcome.ok;
    result.bytes = shared->outcome.bytes;
    result.error = std::move(shared->outcome.error);
    return result;
}

std::optional<HostPort> parse_host_port(const std::string& url) {
    const std::optional<Url> parsed = crack(url);
    if (!parsed) {
        return std::nullopt;
    }
    // The port is always a number, 80 or 443 when the URL names none. The host comes without
    // brackets, as `crack` stores it.
    return HostPort{win32::to_utf8(parsed->host), std::to_string(parsed->port)};
}

}  // namespace vl::model
