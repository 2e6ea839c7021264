// The model file: its status, its download and the download's progress.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/log.h"
#include "model/http_client.h"
#include "model/process.h"
#include "model/runtime.h"

namespace vl::model {
namespace {

// Progress events are sent at least this far apart, unless the percentage moved.
constexpr std::chrono::milliseconds kProgressInterval{200};

// The failure reason of a download that cancel_downloads() stopped.
constexpr std::string_view kCancelled = "cancelled";

struct ActiveDownload {
    std::vector<DownloadObserver> observers;
    // Set by cancel_downloads(); the download thread reads it while the transfer runs.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

// Downloads running in this process, by model file path.
std::mutex g_downloads_mutex;
std::map<std::filesystem::path, std::shared_ptr<ActiveDownload>> g_downloads;
// Download threads that have not ended yet (under g_downloads_mutex); a thread leaves the
// count as its very last use of anything shared.
std::size_t g_download_threads = 0;
std::condition_variable g_download_threads_ended;

bool download_running(const std::filesystem::path& model) {
    std::lock_guard lock(g_downloads_mutex);
    return g_downloads.contains(model);
}

std::uint64_t percent_of(std::uint64_t bytes) {
    return bytes >= kModelTotalBytes ? 100 : bytes * 100 / kModelTotalBytes;
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

void notify(const std::vector<DownloadObserver>& observers, const DownloadEvent& event) {
    for (const DownloadObserver& observer : observers) {
        observer(event);
    }
}

void notify_progress(const std::filesystem::path& model, const DownloadEvent& event) {
    std::vector<DownloadObserver> observers;
    {
        std::lock_guard lock(g_downloads_mutex);
        const auto it = g_downloads.find(model);
        if (it != g_downloads.end()) {
            observers = it->second->observers;
        }
    }
    notify(observers, event);
}

// Ends the download's record; from here on a new download may start. Then tells every
// observer attached so far how it ended.
void finish(const std::filesystem::path& model, const DownloadEvent& event) {
    std::shared_ptr<ActiveDownload> download;
    {
        std::lock_guard lock(g_downloads_mutex);
        const auto it = g_downloads.find(model);
        if (it != g_downloads.end()) {
            download = std::move(it->second);
            g_downloads.erase(it);
        }
    }
    if (download) {
        notify(download->observers, event);
    }
}

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

// What one download needs, copied for its thread.
struct DownloadJob {
    std::string url;
    DownloadLimits limits;
    std::filesystem::path model;
    std::filesystem::path part;
    std::filesystem::path lock;
    std::shared_ptr<const std::atomic<bool>> cancelled;
};

// Writes the download to <model>.part and moves it into place when it is complete, so a
// file at the model path is always a whole download. Returns the failure reason, if any.
std::optional<std::string> fetch_into_place(const DownloadJob& job, std::uint64_t& bytes,
                                            bool& created) {
    std::ofstream file;
    // Unbuffered: the file's size on disk is the progress that others read.
    file.rdbuf()->pubsetbuf(nullptr, 0);
    file.open(job.part, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        return "cannot create " + job.part.string() + ": " + errno_text(errno);
    }
    created = true;

    std::string write_error;
    const DownloadSink sink = [&](std::string_view chunk) {
        if (job.cancelled->load()) {
            return false;
        }
        if (!file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
            write_error = "cannot write " + job.part.string() + ": " + errno_text(errno);
            return false;
        }
        return true;
    };
    std::uint64_t reported_bytes = 0;
    std::uint64_t reported_pct = 0;
    auto reported_at = std::chrono::steady_clock::now() - kProgressInterval;
    const DownloadTick tick = [&](std::uint64_t so_far) {
        if (job.cancelled->load()) {
            return false;  // also ends a transfer that has stalled
        }
        if (so_far == reported_bytes) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t pct = percent_of(so_far);
        if (pct == reported_pct && now - reported_at < kProgressInterval) {
            return true;
        }
        reported_bytes = so_far;
        reported_pct = pct;
        reported_at = now;
        notify_progress(job.model, DownloadEvent{DownloadEvent::Kind::Progress, so_far, pct, {}});
        return true;
    };

    const DownloadResult result = http_download(job.url, job.limits, sink, tick);
    bytes = result.bytes;
    file.close();
    if (!result.ok) {
        if (job.cancelled->load()) {
            return std::string(kCancelled);
        }
        return write_error.empty() ? result.error : write_error;
    }
    if (!file) {
        return "cannot write " + job.part.string() + ": " + errno_text(errno);
    }
    std::error_code ec;
    std::filesystem::rename(job.part, job.model, ec);
    if (ec) {
        return "cannot move " + job.part.string() + " to " + job.model.string() + ": " +
               ec.message();
    }
    return std::nullopt;
}

// Drops the download's record if the thread ends without finishing (an exception), so
// that later downloads are not refused for ever.
class RecordGuard {
  public:
    explicit RecordGuard(const std::filesystem::path& model) : model_(model) {}
    RecordGuard(const RecordGuard&) = delete;
    RecordGuard& operator=(const RecordGuard&) = delete;
    ~RecordGuard() {
        if (armed_) {
            std::lock_guard lock(g_downloads_mutex);
            g_downloads.erase(model_);
        }
    }
    void disarm() { armed_ = false; }

  private:
    const std::filesystem::path& model_;
    bool armed_ = true;
};

// The download under the lock that keeps other processes from writing the same files.
std::optional<std::string> locked_fetch(const DownloadJob& job, std::uint64_t& bytes,
                                        bool& created) {
    platform::FileLock lock;
    switch (lock.try_lock(job.lock)) {
        case platform::FileLock::Status::Locked:
            return fetch_into_place(job, bytes, created);
        case platform::FileLock::Status::Busy:
            return std::string("another copy of the program is downloading the model");
        case platform::FileLock::Status::Failed:
            break;
    }
    return lock.error();
}

// Takes the download thread out of the count when its body ends, however it ends.
struct LeaveThreadCount {
    LeaveThreadCount() = default;
    LeaveThreadCount(const LeaveThreadCount&) = delete;
    LeaveThreadCount& operator=(const LeaveThreadCount&) = delete;
    ~LeaveThreadCount() {
        std::lock_guard lock(g_downloads_mutex);
        --g_download_threads;
        g_download_threads_ended.notify_all();
    }
};

void run_download(const DownloadJob& job) {
    RecordGuard guard(job.model);
    append_log("Downloading model to " + job.model.string());
    std::uint64_t bytes = 0;
    bool created = false;
    const std::optional<std::string> failure = locked_fetch(job, bytes, created);
    guard.disarm();
    if (failure) {
        // A broken download never counts as a model, and there is no resuming.
        if (created) {
            std::error_code ec;
            std::filesystem::remove(job.part, ec);
        }
        append_log("Download failed: " + *failure);
        finish(job.model,
               DownloadEvent{DownloadEvent::Kind::Failed, bytes, percent_of(bytes), *failure});
        return;
    }
    append_log("Model download complete");
    finish(job.model, DownloadEvent{DownloadEvent::Kind::Done, bytes, percent_of(bytes), {}});
}

}  // namespace

ModelStatus check_model(const Settings& settings) {
    const std::filesystem::path model = model_file_path(settings);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(model, ec);
    ModelStatus result;
    result.exists = !ec && std::filesystem::exists(status);
    if (result.exists && std::filesystem::is_regular_file(status)) {
        result.size = regular_file_size(model).value_or(0);
    }
    append_log(std::string("check_model: exists=") + (result.exists ? "true" : "false") +
               " path=" + model.string());
    return result;
}

DownloadProgress download_progress(const Settings& settings) {
    const std::filesystem::path model = model_file_path(settings);
    DownloadProgress progress;
    // Done only once the model file is in place: never for the partial file, and never for
    // an older model that a running download is about to replace.
    if (download_running(model) || platform::FileLock::held(model_lock_path(settings))) {
        progress.bytes = regular_file_size(model_partial_path(settings)).value_or(0);
        progress.done = false;
    } else {
        progress.bytes = regular_file_size(model).value_or(0);
        progress.done = progress.bytes > kModelDoneBytes;
    }
    progress.pct = percent_of(progress.bytes);
    return progress;
}

bool download_model(const Settings& settings, DownloadObserver observer) {
    const std::filesystem::path model = model_file_path(settings);
    std::error_code ec;
    std::filesystem::create_directories(model.parent_path(), ec);  // a failure shows below
    std::shared_ptr<std::atomic<bool>> cancelled;
    {
        std::lock_guard lock(g_downloads_mutex);
        const auto it = g_downloads.find(model);
        if (it != g_downloads.end()) {
            if (observer) {
                it->second->observers.push_back(std::move(observer));
            }
            return false;
        }
        auto download = std::make_shared<ActiveDownload>();
        if (observer) {
            download->observers.push_back(std::move(observer));
        }
        cancelled = download->cancelled;
        g_downloads.emplace(model, std::move(download));
        ++g_download_threads;
    }
    DownloadJob job{settings.download_url,
                    {settings.download_limit, settings.download_low_speed_bytes,
                     settings.download_low_speed_time},
                    model,
                    model_partial_path(settings),
                    model_lock_path(settings),
                    cancelled};
    const bool started = spawn_detached([job = std::move(job)] {
        const LeaveThreadCount leave;
        run_download(job);
    });
    if (!started) {
        {
            std::lock_guard lock(g_downloads_mutex);
            --g_download_threads;
            g_download_threads_ended.notify_all();
        }
        const std::string reason = "cannot start the download thread";
        append_log("Download error: " + reason);
        finish(model, DownloadEvent{DownloadEvent::Kind::Failed, 0, 0, reason});
        return false;
    }
    return true;
}

bool cancel_downloads(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_downloads_mutex);
    for (const auto& [path, download] : g_downloads) {
        download->cancelled->store(true);
    }
    return g_download_threads_ended.wait_for(lock, limit, [] { return g_download_threads == 0; });
}

}  // namespace vl::model
