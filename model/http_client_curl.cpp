/*
 * Wraps libcurl for the runtime's three kinds of request and for URL parsing. `http_get` and
 * `http_post_json` both go through `perform`, which collects the answer into a string.
 * `http_download` streams each chunk to the caller's sink and reports progress through libcurl's
 * transfer-info callback, sharing one byte counter with the write callback. Every path first calls
 * `init_curl_once`, and then `make_handle` applies the options all requests share. `make_handle`
 * writes the error text into a buffer on the caller's stack, which must outlive the handle.
 */
#include "model/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/fatal.h"
#include "vantoric/build_config.h"

namespace vl::model {
namespace {

// Hosts that are always reached directly, whatever proxy the environment names.
constexpr const char* kNoProxyHosts = "127.0.0.1,localhost,::1";

// `curl_global_init` must run once before any handle is made, so `call_once` guards it even when
// several threads start requests together.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        expect(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl_global_init failed");
    });
}

// Some hosting services refuse requests that name no client.
const std::string& user_agent() {
    // Built once, on the first call; its `c_str()` stays valid for every handle that points at it.
    static const std::string agent = std::string("Vantoric-Lab/") + build::kVersion;
    return agent;
}

// Lets the `unique_ptr` aliases below free the handle and the header list on every early return.
struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// A handle with the options every request shares. `error_buffer` must outlive it.
Easy make_handle(const std::string& url, std::chrono::milliseconds limit,
                 char (&error_buffer)[CURL_ERROR_SIZE]) {
    init_curl_once();
    Easy easy(curl_easy_init());
    if (!easy) {
        return easy;
    }
    CURL* h = easy.get();
    // Cleared so that `error_text` can tell whether libcurl wrote a detailed message.
    error_buffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Stops libcurl from using signals, which a program with several threads cannot share.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, kNoProxyHosts);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Covers the whole transfer; a limit of 0 gives libcurl no time limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    return easy;
}

// Prefers the detailed text in the buffer and falls back to the generic text for the code.
std::string error_text(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0') {
        return error_buffer;
    }
    return curl_easy_strerror(code);
}

// Must report every byte as taken; returning less would make libcurl stop with a write error.
std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A null `post_body` makes a GET; otherwise the view must stay valid until `curl_easy_perform`
// returns, because libcurl does not copy the body.
HttpResponse perform(const std::string& url, const std::string_view* post_body,
                     std::chrono::milliseconds limit) {
    HttpResponse response;
    char error_buffer[CURL_ERROR_SIZE];
    Easy easy = make_handle(url, limit, error_buffer);
    if (!easy) {
        response.started = false;
        response.error = "cannot create an HTTP transfer";
        return response;
    }
    CURL* h = easy.get();
    HeaderList headers;
    if (post_body != nullptr) {
        curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
        // Send the body at once instead of waiting for a "100 Continue" first.
        curl_slist* full = list != nullptr ? curl_slist_append(list, "Expect:") : nullptr;
        // Either append can fail; a null `list` skips the second append, and `curl_slist_free_all`
        // also takes null.
        if (full == nullptr) {
            curl_slist_free_all(list);
            response.started = false;
            response.error = "cannot create an HTTP transfer";
            return response;
        }
        headers.reset(full);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
        // The explicit size means the body is never measured as a C string, so it may contain zero
        // bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(post_body->size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    const CURLcode code = curl_easy_perform(h);
    // Read even after a failure; it stays 0 when no answer arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.transferred = code == CURLE_OK;
    if (!response.transferred) {
        response.error = error_text(code, error_buffer);
    }
    return response;
}

struct DownloadContext {
    const DownloadSink* sink;
    const DownloadTick* tick;
    std::uint64_t bytes = 0;
};

std::size_t write_to_sink(char* data, std::size_t size, std::size_t count, void* user) {
    auto* context = static_cast<DownloadContext*>(user);
    const std::size_t length = size * count;
    if (!(*context->sink)(std::string_view(data, length))) {
        return 0;  // libcurl stops with a write error
    }
    // Only bytes the sink accepted count, so a refused chunk is not reported.
    context->bytes += length;
    return length;
}

// Ignores libcurl's own totals and reports the bytes counted in `write_to_sink`, so the observer
// sees exactly what the sink received.
int report_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* context = static_cast<DownloadContext*>(user);
    const bool go_on = !*context->tick || (*context->tick)(context->bytes);
    return go_on ? 0 : 1;  // non-zero: libcurl stops with "aborted by callback"
}

}  // namespace

HttpResponse http_get(const std::string& url, std::chrono::milliseconds limit) {
    return perform(url, nullptr, limit);
}

HttpResponse http_post_json(const std::string& url, std::string_view body,
                            std::chrono::milliseconds limit) {
    return perform(url, &body, limit);
}

DownloadResult http_download(const std::string& url, const DownloadLimits& limits,
                             const DownloadSink& sink, const DownloadTick& tick) {
    DownloadResult result;
    char error_buffer[CURL_ERROR_SIZE];
    Easy easy = make_handle(url, limits.total, error_buffer);
    if (!easy) {
        result.error = "cannot create an HTTP transfer";
        return result;
    }
    CURL* h = easy.get();
    DownloadContext context{&sink, &tick};
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 50L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // A connection that goes silent ends here, not at the overall limit.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
    // Both values are 0 by default, which turns the check off. For example, 1000 bytes and 30
    // seconds fail a transfer that averages under 1000 bytes a second over 30 seconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_to_sink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &context);
    // Without this, libcurl never calls `report_tick`.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, report_tick);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &context);
    const CURLcode code = curl_easy_perform(h);
    // Reported on failure as well, so the caller knows how much the sink received.
    result.bytes = context.bytes;
    result.ok = code == CURLE_OK;
    if (!result.ok) {
        result.error = error_text(code, error_buffer);
    }
    return result;
}

std::optional<HostPort> parse_host_port(const std::string& url) {
    init_curl_once();
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return std::nullopt;
    }
    std::optional<HostPort> result;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string h = host;
        // libcurl returns an IPv6 host with its brackets: "[::1]" becomes "::1".
        if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
            h = h.substr(1, h.size() - 2);
        }
        result = HostPort{std::move(h), port};
    }
    // When a step fails, `host` or `port` can still be null, and `curl_free` accepts null; all
    // three are freed on both paths.
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return result;
}

}  // namespace vl::model
