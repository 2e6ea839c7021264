// The runtime's HTTP client on Windows: WinHTTP, with the limits and verdicts of the libcurl
// client of the other platforms.
#include <windows.h>
#include <winhttp.h>

#include <array>
#include <memory>
#include <optional>

#include "app/text_win32.h"
#include "model/http_client.h"
#include "vantoric/build_config.h"

namespace vl::model {
namespace {

using Clock = std::chrono::steady_clock;

// Redirects a download follows at most.
constexpr DWORD kMaxRedirects = 50;
constexpr std::size_t kReadChunk = 64 * 1024;

struct InternetCloser {
    void operator()(HINTERNET handle) const noexcept { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

struct Url {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring target;  // path and query
};

// An absolute http or https URL taken apart; nothing for anything else.
std::optional<Url> crack(const std::string& url) {
    const std::wstring wide = win32::to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wide.empty() ||
        !::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        parts.dwHostNameLength == 0) {
        return std::nullopt;
    }
    Url result;
    result.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    result.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (result.host.size() >= 2 && result.host.front() == L'[' && result.host.back() == L']') {
        result.host = result.host.substr(1, result.host.size() - 2);
    }
    result.port = parts.nPort;
    result.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    result.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (result.target.empty()) {
        result.target = L"/";
    }
    return result;
}

bool is_loopback(const std::wstring& host) {
    return host == L"127.0.0.1" || host == L"localhost" || host == L"::1";
}

std::string winhttp_error(DWORD error) {
    wchar_t* message = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                             FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), error, 0,
                         reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 && message != nullptr ? win32::to_utf8({message, length}) : "";
    ::LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    if (error == ERROR_WINHTTP_TIMEOUT) {
        text = "Operation timed out";
    }
    return (text.empty() ? "HTTP transfer failed" : text) + " (WinHTTP error " +
           std::to_string(error) + ")";
}

// Milliseconds left until the deadline, at least 1 (WinHTTP takes 0 as "no limit").
int left_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? 1 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

struct Options {
    const std::string_view* post_body = nullptr;
    bool follow_redirects = false;
    bool fail_on_error_status = false;
    const DownloadSink* sink = nullptr;
    const DownloadTick* tick = nullptr;
};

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
    const Clock::time_point deadline = Clock::now() + limit;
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
        headers_length = static_cast<DWORD>(-1);
        body = const_cast<char*>(options.post_body->data());
        body_length = static_cast<DWORD>(options.post_body->size());
    }
    if (!::WinHttpSendRequest(request.get(), headers, headers_length, body, body_length,
                              body_length, 0)) {
        outcome.error = winhttp_error(::GetLastError());
        return outcome;
    }
    int receive_ms = left_ms(deadline);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_ms,
                       sizeof receive_ms);
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
        outcome.error = winhttp_error(::GetLastError());
        return outcome;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    outcome.status = static_cast<long>(status);
    if (options.fail_on_error_status && status >= 400) {
        outcome.error = "The requested URL returned error: " + std::to_string(status);
        return outcome;
    }
    // A Content-Length that the body falls short of means a transfer broken off.
    std::optional<std::uint64_t> expected;
    wchar_t length_text[32];
    DWORD length_size = sizeof length_text;
    if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                              WINHTTP_HEADER_NAME_BY_INDEX, length_text, &length_size,
                              WINHTTP_NO_HEADER_INDEX)) {
        expected = std::wcstoull(length_text, nullptr, 10);
    }

    std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    for (;;) {
        if (Clock::now() >= deadline) {
            outcome.error = "Operation timed out after " + std::to_string(limit.count()) +
                            " milliseconds with " + std::to_string(outcome.bytes) +
                            " bytes received";
            return outcome;
        }
        int read_ms = left_ms(deadline);
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &read_ms, sizeof read_ms);
        DWORD got = 0;
        if (!::WinHttpReadData(request.get(), buffer.get(), static_cast<DWORD>(kReadChunk), &got)) {
            outcome.error = winhttp_error(::GetLastError());
            return outcome;
        }
        if (got == 0) {
            break;
        }
        const std::string_view chunk(buffer.get(), got);
        if (options.sink != nullptr) {
            if (!(*options.sink)(chunk)) {
                outcome.error = "Failure writing output to destination";
                return outcome;
            }
        } else {
            outcome.body.append(chunk);
        }
        outcome.bytes += got;
        if (options.tick != nullptr && *options.tick) {
            (*options.tick)(outcome.bytes);
        }
    }
    if (expected && outcome.bytes < *expected) {
        outcome.error = "transfer closed with " + std::to_string(*expected - outcome.bytes) +
                        " bytes remaining to read";
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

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
    return as_response(transfer(url, limit, Options{}));
}

HttpResponse http_post_json(const std::string& url, std::string_view body,
                            std::chrono::milliseconds limit) {
    Options options;
    options.post_body = &body;
    return as_response(transfer(url, limit, options));
}

DownloadResult http_download(const std::string& url, std::chrono::milliseconds limit,
                             const DownloadSink& sink, const DownloadTick& tick) {
    Options options;
    options.follow_redirects = true;
    options.fail_on_error_status = true;
    options.sink = &sink;
    options.tick = &tick;
    Outcome outcome = transfer(url, limit, options);
    DownloadResult result;
    result.ok = outcome.ok;
    result.bytes = outcome.bytes;
    result.error = std::move(outcome.error);
    return result;
}

std::optional<HostPort> parse_host_port(const std::string& url) {
    const std::optional<Url> parsed = crack(url);
    if (!parsed) {
        return std::nullopt;
    }
    return HostPort{win32::to_utf8(parsed->host), std::to_string(parsed->port)};
}

}  // namespace vl::model
