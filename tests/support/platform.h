#pragma once

// What the tests need of the operating system, one implementation per platform
// (platform_<platform>.cpp): environment, temporary directories, processes and threads,
// loopback TCP sockets.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

// The environment variable that names the temporary directory of the diagnostic files, and
// those that name the user's data and configuration directories.
extern const char* const kTempDirVariable;
extern const char* const kDataHomeVariable;
extern const char* const kConfigHomeVariable;

// A file name that JSON must escape, as far as the platform's names allow: a quote and a
// backslash on POSIX; on Windows, whose names hold neither, the path's own backslashes.
extern const char* const kJsonEscapedName;

// Whether the user's data directory comes from XDG_DATA_HOME and HOME (POSIX; Windows has
// the known folder of local application data).
extern const bool kDataHomeFromXdg;

// Whether an exception that escapes a thread reaches std::terminate (not so with mingw-w64's
// runtime, which ends the process with status 1 at once; threads of the program catch
// everything in their entry wrapper).
extern const bool kEscapedExceptionsReachTerminate;

std::optional<std::string> get_env(const char* name);
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// A new, empty directory under the system's temporary directory.
std::filesystem::path make_temp_dir();

// A regular file, made in `dir`, that this process cannot open for reading while the object
// lives: POSIX takes its permissions away (and for the superuser, whom permissions do not
// stop, takes a file of the kernel's that no one may read); Windows holds it open without
// sharing. path() is empty where there is no such file.
class UnreadableFile {
  public:
    explicit UnreadableFile(const std::filesystem::path& dir);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::intptr_t handle_ = -1;  // the platform's handle that keeps it closed to others
};

// The running executable's own path and process id.
std::filesystem::path executable_path();
long current_pid();

// True while a process with that id runs.
bool process_alive(long pid);
// Forcibly ends a process (no error when it is gone).
void kill_process(long pid);
// Threads of this process.
std::size_t thread_count();

// A program started with a pipe on its standard output (and, if asked, on its standard
// input, which then ends when closed).
class Child {
  public:
    enum class Input { Inherit, Pipe };
    explicit Child(const std::vector<std::string>& argv, Input input = Input::Inherit);
    ~Child();  // ends the program if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    long pid() const { return pid_; }
    // The first line on standard output, within the time (empty when none came).
    std::string first_line(std::chrono::milliseconds limit);
    // The exit status, or -1 when it did not end within the time.
    int wait_exit(std::chrono::milliseconds limit);
    // Ends the program's standard input (with Input::Pipe).
    void close_input();

  private:
    long pid_ = -1;
    std::intptr_t input_ = -1;    // the write end of the input pipe
    std::intptr_t process_ = -1;  // the platform's handle of the process
    std::intptr_t output_ = -1;   // the read end of the pipe
};

// Loopback TCP for test clients and servers; -1 is no socket.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Listens on 127.0.0.1:port (0: an ephemeral port); throws std::runtime_error on failure.
SocketHandle listen_loopback(int port);
int local_port(SocketHandle socket);
// Connects to 127.0.0.1:port; kNoSocket when refused.
SocketHandle connect_loopback(int port);
// A connection accepted within the time, else kNoSocket.
SocketHandle accept_within(SocketHandle listener, std::chrono::milliseconds limit);
// Whether bytes (or the end of the stream) arrive within the time.
bool readable_within(SocketHandle socket, std::chrono::milliseconds limit);
// One receive: bytes moved, 0 at the end of the stream, -1 on an error (a reset among them).
long receive_some(SocketHandle socket, char* buffer, std::size_t size);
// One send: bytes moved, -1 on an error; never raises a signal.
long send_some(SocketHandle socket, const char* data, std::size_t size);
void shutdown_write(SocketHandle socket);
void close_socket(SocketHandle socket);

}  // namespace vl::test
