// The model server: start, health polling and liveness.
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "base/log.h"
#include "model/http_client.h"
#include "model/process.h"
#include "model/runtime.h"

namespace vl::model {
namespace {

std::string health_url(const Settings& settings) {
    return settings.model_server_url + "/health";
}

// The health verdict: the answer's text contains "ok" anywhere.
bool says_ok(const HttpResponse& response) {
    return response.body.find("ok") != std::string::npos;
}

// The start's probe looks at the text only, not at how the transfer ended.
bool start_probe(const Settings& settings) {
    return says_ok(http_get(health_url(settings), settings.start_probe_limit));
}

// "15" for 15000 ms, "1.5" for 1500 ms.
std::string seconds_text(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (const long long rest = ms % 1000; rest != 0) {
        std::string fraction = std::to_string(rest);
        fraction.insert(0, 3 - fraction.size(), '0');
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        text += "." + fraction;
    }
    return text;
}

std::vector<std::string> server_arguments(const Settings& settings,
                                          const std::filesystem::path& program,
                                          const std::filesystem::path& model) {
    const std::optional<HostPort> address = parse_host_port(settings.model_server_url);
    expect(address.has_value(), "the model server URL does not parse");
    return {program.string(), "-m", model.string(), "--port", address->port, "--host",
            address->host,    "-c", "2048",         "-n",     "512",         "--log-disable",
            "-ngl",           "0"};
}

}  // namespace

StartResult start_llama(const Settings& settings) {
    // One start at a time: a second one must not end the server the first has started.
    static std::mutex start_mutex;
    std::lock_guard lock(start_mutex);

    const std::filesystem::path model = model_file_path(settings);
    const std::filesystem::path program = model_server_program_path(settings);
    append_log("start_llama: model=" + model.string() + " llama=" + program.string());
    std::error_code ec;
    if (!std::filesystem::exists(model, ec)) {
        return {StartStatus::ModelNotFound, {}};
    }
    if (!std::filesystem::exists(program, ec)) {
        return {StartStatus::ServerNotFound, program};
    }
    if (start_probe(settings)) {
        append_log("llama-server already running");
        return {StartStatus::Started, {}};
    }

    platform::kill_own_processes_named(settings.model_server_name);
    std::this_thread::sleep_for(settings.stop_pause);
    const platform::SpawnResult spawned = platform::start_model_server(
        server_arguments(settings, program, model), model_server_task(settings));
    if (spawned.started) {
        // The program may have come from PATH: say which one runs.
        append_log("llama-server started: " + program.string());
    } else {
        // It may still come up some other way; the polling decides the answer.
        append_log("llama-server start failed: " + spawned.error);
    }

    for (int attempt = 0; attempt < settings.poll_attempts; ++attempt) {
        std::this_thread::sleep_for(settings.poll_pause);
        if (start_probe(settings)) {
            append_log("llama-server ready after " +
                       std::to_string(attempt * settings.poll_pause.count()) + "ms");
            return {StartStatus::Started, {}};
        }
    }
    append_log("llama-server health check timeout after " +
               seconds_text(settings.poll_pause * settings.poll_attempts) + "s");
    return {StartStatus::StartingInBackground, {}};
}

bool check_llama(const Settings& settings) {
    // Alive: the transfer completed (any HTTP status, as a plain GET that does not fail
    // on error statuses) and the text says ok.
    const HttpResponse response = http_get(health_url(settings), settings.check_probe_limit);
    return response.transferred && says_ok(response);
}

}  // namespace vl::model
