// POSIX backend of the process services: /proc, posix_spawn, pidfds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/fatal.h"
#include "model/process.h"

// Passed to posix_spawn so that the child starts with this process's environment.
extern char** environ;

namespace vl::model::platform {

// The POSIX names carry no extension; find_on_path and kill_own_processes_named compare the name
// exactly against file names on disk.
const std::string_view kModelServerProgramName = "llama-server";
const std::string_view kModelServerLauncherName = "vantoric-model-launcher";

namespace {

// posix_spawn and the posix_spawn_* calls return an error number instead of setting errno, so the
// number is passed in explicitly.
std::string errno_text(int err) {
    return std::generic_category().message(err);
}

// Through the system calls: the C library's wrappers are missing or unusable from C++ on
// some versions.
int open_pidfd(pid_t pid) {
    // Returns -1 with errno set on failure, for example ENOSYS where the kernel lacks pidfds or
    // ESRCH when the process has gone.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}
int signal_pidfd(int pidfd, int signal) {
    // With a null siginfo and no flags, this acts like kill on the exact process the pidfd refers
    // to, returning 0 on success.
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A directory or an unreadable entry is not a regular file, and errors from that check count
    // as false; access then checks execute permission with the real user id.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Real and effective user ids from /proc/<pid>/status, or nothing when unreadable.
std::optional<std::pair<uid_t, uid_t>> process_uids(const std::string& proc_dir) {
    std::ifstream status(proc_dir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind from position 0 is a prefix test. For example, "Uid:\t1000\t1000\t1000\t1000"
        // yields real 1000 and effective 1000; the saved and filesystem ids are not read.
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long real = 0;
            unsigned long effective = 0;
            if (fields >> real >> effective) {
                return std::pair{static_cast<uid_t>(real), static_cast<uid_t>(effective)};
            }
            // A malformed Uid line ends the search with nothing rather than scanning further
            // lines.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// File name of the process's executable; a replaced or deleted file keeps its name.
std::optional<std::string> executable_name(const std::string& proc_dir) {
    std::error_code ec;
    // Fails for kernel threads and for processes whose exe link this user may not read, so those
    // never match.
    const std::filesystem::path target = std::filesystem::read_symlink(proc_dir + "/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    std::string name = target.filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    // For example, "llama-server (deleted)" becomes "llama-server"; a name that is exactly "
    // (deleted)" is kept as is.
    if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) {
        name.resize(name.size() - kDeleted.size());
    }
    return name;
}

bool process_matches(const std::string& proc_dir, std::string_view name, uid_t uid) {
    const auto uids = process_uids(proc_dir);
    // Both the real and the effective id must equal our real id, so a process running setuid to
    // another user is skipped.
    if (!uids || uids->first != uid || uids->second != uid) {
        return false;
    }
    const auto exe = executable_name(proc_dir);
    return exe && *exe == name;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    // An unset PATH finds nothing; no default search path is used.
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    std::string_view rest = path;
    while (true) {
        // On the last entry find gives npos and substr takes the rest: "/usr/bin:/bin" is tried as
        // "/usr/bin", then "/bin".
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry would mean the current directory: never searched.
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (is_executable_file(candidate)) {
                return candidate;
            }
        }
        // A trailing colon leaves an empty final entry, which is skipped before returning.
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

SpawnResult spawn_detached_process(const std::vector<std::string>& argv) {
    expect(!argv.empty(), "spawn_detached_process needs a program");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        // posix_spawn takes non-const pointers but does not write through them; they point into
        // argv, which must outlive the call.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return {false, 0, "cannot prepare the process start"};
    }
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {false, 0, "cannot prepare the process start"};
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    // Descriptor 2 is then duplicated from 1, so standard error shares standard output's open of
    // /dev/null.
    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (rc == 0) {
        // Closes every descriptor from 3 upward in the child, whether or not it was marked
        // close-on-exec.
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    if (rc == 0) {
        // A session of its own; no signal mask or ignored signal of ours carries over.
        rc = posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigmask(&attr, &no_signals);
    }
    if (rc == 0) {
        rc = posix_spawnattr_setsigdefault(&attr, &all_signals);
    }
    pid_t pid = 0;
    if (rc == 0) {
        // posix_spawn does no PATH search (unlike posix_spawnp), so argv[0] must be a path.
        rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // Each step runs only while rc is 0, so rc holds the first failing step's error.
    if (rc != 0) {
        return {false, 0, errno_text(rc)};
    }
    // The child runs on in its own session; this thread only collects its exit status.
    spawn_detached([pid] {
        int status = 0;
        // Retries only on EINTR; reaping the child keeps it from lingering as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return {true, static_cast<long>(pid), {}};
}

// The task description is unused on POSIX.
SpawnResult start_model_server(const std::vector<std::string>& argv, const ModelServerTask&) {
    return spawn_detached_process(argv);
}

// Nothing to remove here; error is left untouched.
bool remove_model_server_task(const ModelServerTask&, std::string&) {
    return true;
}

int kill_own_processes_named(std::string_view name) {
    const uid_t uid = ::getuid();
    const pid_t self = ::getpid();
    int signalled = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::string pid_text = entry.path().filename().string();
        // Only all-digit entries of /proc are processes; "self", "sys" and the like are skipped.
        if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::strtol(pid_text.c_str(), nullptr, 10));
        if (pid <= 0 || pid == self) {
            continue;
        }
        // Hold the process by a pidfd while checking it, so that the signal cannot reach
        // another process that took over the number in the meantime.
        const int pidfd = open_pidfd(pid);
        const bool have_pidfd = pidfd >= 0;
        // ENOSYS or EPERM still lets the check go on, and the signal is then sent with kill by
        // number; any other error skips the entry.
        if (!have_pidfd && errno != ENOSYS && errno != EPERM) {
            continue;  // gone already
        }
        const std::string proc_dir = "/proc/" + pid_text;
        if (process_matches(proc_dir, name, uid)) {
            // signalled counts deliveries that succeeded, not processes seen to end.
            const int sent = have_pidfd ? signal_pidfd(pidfd, SIGKILL) : ::kill(pid, SIGKILL);
            if (sent == 0) {
                ++signalled;
            }
        }
        if (have_pidfd) {
            ::close(pidfd);
        }
    }
    return signalled;
}

// Open-file-description locks: they conflict between any two opens of the file, in one
// process or two, and go away with the last descriptor of their open.
namespace {

// try_lock and held both use this same whole-file write range, so they test for the same conflict.
struct flock whole_file_lock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long
    lock.l_pid = 0;  // required for open-file-description locks
    return lock;
}

}  // namespace

// Closing the only descriptor of this open releases its lock; a moved-from object holds -1 and
// closes nothing.
FileLock::~FileLock() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

FileLock::Status FileLock::try_lock(const std::filesystem::path& path) {
    // A second call on an object that already holds a lock returns Locked without opening path.
    if (handle_ >= 0) {
        return Status::Locked;
    }
    // O_CLOEXEC keeps spawned children from inheriting the descriptor and so holding the lock past
    // this object's life.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = "cannot open " + path.string() + ": " + errno_text(errno);
        return Status::Failed;
    }
    struct flock lock = whole_file_lock();
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int err = errno;
        ::close(fd);
        // EAGAIN or EACCES both mean a conflicting lock exists.
        if (err == EAGAIN || err == EACCES) {
            return Status::Busy;
        }
        error_ = "cannot lock " + path.string() + ": " + errno_text(err);
        return Status::Failed;
    }
    handle_ = fd;
    return Status::Locked;
}

bool FileLock::held(const std::filesystem::path& path) {
    // A missing file is reported as not held, and nothing is created.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct flock lock = whole_file_lock();
    // GETLK sets l_type to F_UNLCK only when a write lock could be placed; a failed fcntl also
    // yields false.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace vl::model::platform
