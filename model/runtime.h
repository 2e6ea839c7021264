#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vl::model {

// Expected size of the model file and the size past which a download counts as done.
inline constexpr std::uint64_t kModelTotalBytes = 986000000;
inline constexpr std::uint64_t kModelDoneBytes = 976000000;

// Where the runtime finds and puts things, and its time limits. The program always uses
// default_settings(); tests point the fields at temporary directories and loopback servers.
struct Settings {
    std::filesystem::path program_dir;                       // directory of the running program
    std::string model_server_url = "http://127.0.0.1:8080";  // scheme://host:port, no slash
    std::string download_url;                                // the model file's https URL
    std::chrono::seconds start_probe_limit{1};
    std::chrono::seconds check_probe_limit{2};
    std::chrono::seconds model_request_limit{15};
    std::chrono::seconds download_limit{3600};
    std::chrono::milliseconds stop_pause{300};
    std::chrono::milliseconds poll_pause{500};
    int poll_attempts = 30;
};

Settings default_settings();

// <program dir>/models/model.gguf
std::filesystem::path model_file_path(const Settings& settings);
// <model file>.part: where a download writes until it is complete.
std::filesystem::path model_partial_path(const Settings& settings);
// "llama-server" in the program directory, else the one found on PATH, else the
// program-directory path (which then does not exist).
std::filesystem::path model_server_program_path(const Settings& settings);

struct ModelStatus {
    bool exists = false;
    std::uint64_t size = 0;
};
// Existence and size of the model file (a directory there exists, with size 0; a partial
// download does not count); logs "check_model: exists=… path=…".
ModelStatus check_model(const Settings& settings);

struct DownloadProgress {
    std::uint64_t bytes = 0;
    std::uint64_t total = kModelTotalBytes;
    std::uint64_t pct = 0;
    bool done = false;
};
// Progress read from the size of the file being written while this process downloads,
// else from the model file.
DownloadProgress download_progress(const Settings& settings);

// What a download observer is told: progress while the file grows, then one outcome.
struct DownloadEvent {
    enum class Kind { Progress, Done, Failed };
    Kind kind = Kind::Progress;
    std::uint64_t bytes = 0;
    std::uint64_t pct = 0;
    std::string error;  // Failed: the reason, as logged
};
using DownloadObserver = std::function<void(const DownloadEvent&)>;

// Starts the model download on a background thread and returns at once. Only one download
// runs at a time: while one runs, a further call starts nothing, attaches its observer (if
// any) to the running download and returns false (false too, with a Failed event, when no
// thread could be started). Every observer gets Progress events while the file grows, then
// exactly one Done or Failed, all on the download thread. The file is written to
// model_partial_path() and moved to the model file path only when complete; a failed
// download leaves neither.
bool download_model(const Settings& settings, DownloadObserver observer = {});

// Stops the downloads running in this process: each ends as failed with the reason
// "cancelled", its partial file removed, also when its transfer has stalled. Then waits up to
// `limit` for their threads to end; true when none runs any more. Downloads started later
// run as usual.
bool cancel_downloads(std::chrono::milliseconds limit);

enum class StartStatus { Started, StartingInBackground, ModelNotFound, ServerNotFound };
struct StartResult {
    StartStatus status = StartStatus::Started;
    std::filesystem::path program_path;  // for ServerNotFound
};
// Starts the model server unless one answers already, and waits for its health.
// Starts are serialised: a second call waits for the first.
StartResult start_llama(const Settings& settings);

// One health probe with the check limit.
bool check_llama(const Settings& settings);

}  // namespace vl::model
