#pragma once

// Process and executable services of the operating system, as the model runtime needs
// them. One implementation per platform (process_<platform>.cpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::model::platform {

// File name of the model-server program.
extern const std::string_view kModelServerProgramName;

// The first executable file of that name in the directories of PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

struct SpawnResult {
    bool started = false;
    long pid = 0;       // when started
    std::string error;  // when not
};

// Starts a program (argv[0] is its path) without a shell, detached in a session of its
// own so that it outlives this process, with standard streams on the null device and no
// other descriptor inherited. The child is reaped when it ends, so none is left behind as
// a zombie.
SpawnResult spawn_detached_process(const std::vector<std::string>& argv);

// File name of the launcher that starts the model server without a window (Windows).
extern const std::string_view kModelServerLauncherName;

// What the model server's start needs besides its command (Windows; unused elsewhere).
struct ModelServerTask {
    // The launcher: a GUI program of ours that starts the (console) model server without a
    // console window, holds it in a job object and ends with it.
    std::filesystem::path launcher;
    // The Task Scheduler's program; empty: the system's schtasks.exe.
    std::filesystem::path scheduler;
};

// Starts the model server (argv[0] is its path) so that it outlives this process. POSIX: as
// spawn_detached_process. Windows: through the Task Scheduler, as a hidden task of the
// current user (no stored password, no highest run level, named for the user) that runs the
// launcher with the server's command; it is registered from XML and run at once; pid stays
// 0 there.
SpawnResult start_model_server(const std::vector<std::string>& argv, const ModelServerTask& task);

// Ends the model server's task of the current user and deletes it (Windows; true elsewhere):
// what an uninstall leaves behind of it. False, with the reason in `error`, when the task
// could not be deleted; a task that is not there counts as deleted.
bool remove_model_server_task(const ModelServerTask& task, std::string& error);

// Forcibly ends every process of the current user whose executable file is named `name`
// (never this process, never another user's). Returns how many were signalled.
int kill_own_processes_named(std::string_view name);

// An exclusive lock on a file, seen by other processes and by other locks of this process,
// held until the object is destroyed (or the process ends, however it ends).
class FileLock {
  public:
    enum class Status { Locked, Busy, Failed };

    FileLock() = default;
    FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Creates the file when missing and takes its lock without waiting: Busy when someone
    // holds it, Failed (with error()) when the file cannot be opened or locked.
    Status try_lock(const std::filesystem::path& path);
    const std::string& error() const noexcept { return error_; }

    // Whether someone holds the lock of that file (false when there is no such file).
    static bool held(const std::filesystem::path& path);

  private:
    std::intptr_t handle_ = -1;
    std::string error_;
};

}  // namespace vl::model::platform
