// POSIX side of the tests' platform services.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/platform.h"

// POSIX declares environ without putting it in a header, and posix_spawn needs it to pass this
// process's environment to the child.
extern char** environ;

namespace vl::test {

// The name holds a double quote and a backslash, the two characters JSON must escape inside a
// string.
const char* const kJsonEscapedName = "odd \"dir\\";
const bool kEscapedExceptionsReachTerminate = true;
const bool kDataHomeFromXdg = true;
const char* const kDataHomeVariable = "XDG_DATA_HOME";
const char* const kConfigHomeVariable = "XDG_CONFIG_HOME";
const char* const kTempDirVariable = "TMPDIR";

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void set_env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

void unset_env(const char* name) {
    ::unsetenv(name);
}

std::filesystem::path make_temp_dir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern needs a writable buffer;
    // std::string::data() is writable since C++17.
    std::string pattern = std::filesystem::temp_directory_path() / "vantoric-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

UnreadableFile::UnreadableFile(const std::filesystem::path& dir) : path_(dir / "unreadable") {
    std::ofstream(path_) << "{}";
    std::filesystem::permissions(path_, std::filesystem::perms::none);
    // The superuser can still open a file with no permissions. In that case the constructor falls
    // back to a kernel file that is write-only. If that file is missing or readable too, path_ is
    // cleared so the caller can tell that no unreadable file exists.
    if (std::ifstream(path_).is_open()) {
        // Only write permission, which the kernel holds to for everyone.
        path_ = "/proc/sys/vm/drop_caches";
        if (!std::filesystem::is_regular_file(path_) || std::ifstream(path_).is_open()) {
            path_.clear();
        }
    }
}

// handle_ stays -1 on POSIX, so there is nothing to release; the file goes when its directory is
// removed.
UnreadableFile::~UnreadableFile() = default;

std::filesystem::path executable_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

long current_pid() {
    return static_cast<long>(::getpid());
}

bool process_alive(long pid) {
    // A missing stat file means no such process, so the result is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // "pid (comm) S ...": the state follows the last ')'.
    const std::size_t close = line.rfind(')');
    // The rfind on the last ')' copes with a comm that contains spaces or parentheses; close + 2
    // skips the ") " before the state letter. State Z (zombie) or X (dead) counts as not alive, so
    // a child that ended but was not yet reaped already reads as gone.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

void kill_process(long pid) {
    // The pid > 0 guard matters because kill with 0 or a negative id signals a whole process group
    // rather than one process.
    if (pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

std::size_t thread_count() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    // /proc/self/task holds one entry per thread, so counting the entries gives the thread count.
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

Child::Child(const std::vector<std::string>& argv, Input input) {
    int out[2];
    int in[2] = {-1, -1};
    // On any early return pid_ stays -1, so started() reports false.
    if (argv.empty() || ::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    // O_CLOEXEC keeps the pipe ends out of every spawned program. Only the copies placed on
    // standard input and output by dup2 reach the child, because dup2 clears the flag on the copy.
    if (input == Input::Pipe && ::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (in[0] >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    }
    // posix_spawn wants non-const char* arguments, so the strings are copied first to give
    // writable buffers.
    std::vector<std::string> all = argv;
    std::vector<char*> args;
    for (std::string& arg : all) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is used as the path itself; posix_spawn, unlike posix_spawnp, does not search PATH.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (in[0] >= 0) {
        ::close(in[0]);
        input_ = in[1];
    }
    output_ = out[0];
    pid_ = pid;
}

void Child::close_input() {
    if (input_ >= 0) {
        ::close(static_cast<int>(input_));
        input_ = -1;
    }
}

Child::~Child() {
    // Standard input is closed before SIGTERM so a child blocked reading it sees end of stream.
    // The wait then reaps the child for up to 10 seconds.
    close_input();
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
        wait_exit(std::chrono::seconds(10));
    }
    if (output_ >= 0) {
        ::close(static_cast<int>(output_));
    }
}

std::string Child::first_line(std::chrono::milliseconds limit) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + limit;
    char c = 0;
    // The loop polls in 100 ms slices and reads one byte at a time, so nothing past the newline is
    // consumed. End of stream or an error returns the partial line; a '\r' is kept.
    while (std::chrono::steady_clock::now() < until) {
        pollfd item{static_cast<int>(output_), POLLIN, 0};
        if (::poll(&item, 1, 100) == 1) {
            if (::read(static_cast<int>(output_), &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
    }
    return line;
}

int Child::wait_exit(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        // WNOHANG with a 10 ms sleep keeps the wait within the limit. Clearing pid_ after reaping
        // stops the destructor from signalling a reused id.
        if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Death by a signal is reported the way shells report it: SIGTERM (15) gives 128 + 15
            // = 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

namespace {

int fd_of(SocketHandle socket) {
    return static_cast<int>(socket);
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool wait_for(SocketHandle socket, short events, std::chrono::milliseconds limit) {
    pollfd item{fd_of(socket), events, 0};
    // poll returns a positive count on hangup or error as well, so "ready" also covers a closed
    // peer.
    return ::poll(&item, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

SocketHandle listen_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

int local_port(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length);
    // The getsockname result is not checked; on failure the zeroed address yields port 0.
    return ntohs(address.sin_port);
}

SocketHandle connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    // If socket() fails it returns -1, which equals kNoSocket, so that fd falls through unchanged.
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

SocketHandle accept_within(SocketHandle listener, std::chrono::milliseconds limit) {
    if (!wait_for(listener, POLLIN, limit)) {
        return kNoSocket;
    }
    const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? fd : kNoSocket;
}

bool readable_within(SocketHandle socket, std::chrono::milliseconds limit) {
    return wait_for(socket, POLLIN, limit);
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
    ssize_t n;
    do {
        // recv is retried after EINTR so that an interrupting signal is not reported as -1.
        n = ::recv(fd_of(socket), buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long send_some(SocketHandle socket, const char* data, std::size_t size) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL makes a send to a closed peer fail with -1 instead of raising SIGPIPE.
        n = ::send(fd_of(socket), data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

void shutdown_write(SocketHandle socket) {
    ::shutdown(fd_of(socket), SHUT_WR);
}

void close_socket(SocketHandle socket) {
    if (socket != kNoSocket) {
        ::close(fd_of(socket));
    }
}

}  // namespace vl::test
