#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "model/process.h"

namespace vl::model {

// Expected size of the model file and the size past which a download counts as done.
inline constexpr std::uint64_t kModelTotalBytes = 986000000;
inline constexpr std::uint64_t kModelDoneBytes = 976000000;

// The model file's name, in a folder "models" of the program directory or of the user's
// data folder of the program.
inline constexpr std::string_view kModelFileName = "model.gguf";
// The program's folder in the user's data directory (the web view keeps its profile there
// too).
inline constexpr std::string_view kDataFolderName = "vantoric-lab";

// A download that moves fewer than this many bytes a second for this long has stalled and
// ends as failed.
inline constexpr std::uint64_t kDownloadLowSpeedBytes = 1024;
inline constexpr std::chrono::seconds kDownloadLowSpeedTime{30};

// Where the runtime finds and puts things, and its time limits. The program always uses
// default_settings(); tests point the fields at temporary directories and loopback servers
// and give the model server a name of their own.
struct Settings {
    std::filesystem::path program_dir;  // directory of the running program
    // The user's data folder of the program ($XDG_DATA_HOME/vantoric-lab); empty: none, and
    // the model lives in the program directory.
    std::filesystem::path data_dir;
    // File name of the model-server program: looked up beside the program and on PATH, and
    // the name of the processes a start ends first.
    std::string model_server_name{platform::kModelServerProgramName};
    std::string model_server_url = "http://127.0.0.1:8080";  // scheme://host:port, no slash
    std::string download_url;                                // the model file's https URL
    std::chrono::seconds start_probe_limit{1};
    std::chrono::seconds check_probe_limit{2};
    std::chrono::seconds model_request_limit{15};
    std::chrono::seconds download_limit{3600};
    std::uint64_t download_low_speed_bytes = kDownloadLowSpeedBytes;
    std::chrono::seconds download_low_speed_time = kDownloadLowSpeedTime;
    // The Task Scheduler's program that starts the model server on Windows (empty: the
    // system's); the launcher it runs lies in program_dir.
    std::filesystem::path task_scheduler;
    std::chrono::milliseconds stop_pause{300};
    std::chrono::milliseconds poll_pause{500};
    int poll_attempts = 30;
};

// The program's settings: its own directory, the user's data folder, the download source.
Settings default_settings();

// <program dir>/models/model.gguf when something is there (a portable copy keeps its
// model), else <data dir>/models/model.gguf; the program directory's path when there is no
// data folder.
std::filesystem::path model_file_path(const Settings& settings);
// <model file>.part: where a download writes until it is complete.
std::filesystem::path model_partial_path(const Settings& settings);
// <model file>.lock: the file whose lock a download holds, across processes.
std::filesystem::path model_lock_path(const Settings& settings);
// The model server's name in the program directory, else the one found on PATH, else the
// program-directory path (which then does not exist).
std::filesystem::path model_server_program_path(const Settings& settings);
// How the model server is started where a scheduler starts it: the launcher in the program
// directory and the settings' scheduler.
platform::ModelServerTask model_server_task(const Settings& settings);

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
// While a download runs (in this process or another): the size of the file being written,
// never done. Otherwise the size of the model file; done when it is past kModelDoneBytes.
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
// download leaves neither. A download holds the lock of model_lock_path() while it runs:
// one that finds it held by another process fails at once and touches nothing. A transfer
// slower than the low-speed limit for its time fails.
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
// Starts the model server unless one answers already, and waits for its health: ends this
// user's processes named settings.model_server_name, starts the program, polls the health
// URL poll_attempts times. Starts are serialised: a second call waits for the first.
StartResult start_llama(const Settings& settings);

// One health probe with the check limit.
bool check_llama(const Settings& settings);

}  // namespace vl::model
