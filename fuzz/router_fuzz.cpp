// The router on every endpoint that reads a body, and on paths the input chooses, with the
// model runtime pointed at a private directory and a model server that is not there: every
// answer is status 200 with a JSON body, whatever the body was.
//
// Input: the first byte picks the endpoint (or, past the list, a path made of the bytes up
// to the first line feed); the rest is the body.
#include <stdlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/check.h"
#include "privacy/state.h"
#include "server/router.h"
#include "server/settings.h"

namespace {

using vl::fuzz::require;

// Every endpoint but "/download_model", which reads no body and only starts a background
// download.
constexpr std::array<std::string_view, 10> kPaths = {
    "/ping",          "/set_privacy_mode", "/get_privacy_mode",  "/log_fetch",   "/anonymize",
    "/anonymize_map", "/check_model",      "/download_progress", "/start_llama", "/check_llama",
};

std::filesystem::path g_dir;

void remove_dir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

vl::server::Settings& settings() {
    static vl::server::Settings instance = [] {
        vl::server::Settings s;
        s.model.program_dir = g_dir / "program";
        s.model.data_dir = g_dir / "data";
        s.model.model_server_name = "fuzz-model-server";
        s.model.model_server_url = "http://127.0.0.1:1";  // nothing listens there
        s.model.check_probe_limit = std::chrono::seconds(1);
        s.model.start_probe_limit = std::chrono::seconds(1);
        s.model.model_request_limit = std::chrono::seconds(1);
        return s;
    }();
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantoric-fuzz-XXXXXX");
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary directory");
    g_dir = pattern;
    std::atexit(remove_dir);
    // A temporary directory that does not exist: the diagnostic log is dropped, not grown.
    ::setenv("TMPDIR", (g_dir / "absent").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    vl::server::Request request;
    request.method = "POST";
    if (data[0] < kPaths.size()) {
        request.path = kPaths[data[0]];
    } else {
        const std::size_t line_end = rest.find('\n');
        request.path = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
    }
    request.body = rest;

    static vl::privacy::AppState state;
    const vl::server::Response response = vl::server::route_request(request, state, settings());
    require(response.status == 200, "an answer that is not 200");
    require(nlohmann::json::accept(response.body), "an answer that is not JSON");
    return 0;
}
