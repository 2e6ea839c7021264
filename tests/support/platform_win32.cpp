// Windows side of the tests' platform services.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "base/text_win32.h"
#include "tests/support/platform.h"

namespace vl::test {

// The name has no quote or backslash; the test relies on the backslashes in the path itself for
// escaping.
const char* const kJsonEscapedName = "odd dir";
const bool kEscapedExceptionsReachTerminate = false;
const bool kDataHomeFromXdg = false;
const char* const kDataHomeVariable = "LOCALAPPDATA";
const char* const kConfigHomeVariable = "APPDATA";
const char* const kTempDirVariable = "TMP";

std::optional<std::string> get_env(const char* name) {
    // The wide call plus UTF-8 conversion lets non-ASCII values round-trip through std::string.
    const wchar_t* value = ::_wgetenv(win32::to_wide(name).c_str());
    return value != nullptr ? std::optional<std::string>(win32::to_utf8(value)) : std::nullopt;
}

// Both the C runtime's copy of the environment and the process's own, which the system's
// functions read (GetTempPathW among them).
void set_env(const char* name, const std::string& value) {
    const std::wstring wide_name = win32::to_wide(name);
    const std::wstring wide_value = win32::to_wide(value);
    ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
    ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
}

void unset_env(const char* name) {
    const std::wstring wide_name = win32::to_wide(name);
    ::_wputenv_s(wide_name.c_str(), L"");
    ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}

std::filesystem::path make_temp_dir() {
    // Windows has no mkdtemp, so random names are tried instead. create_directory returns false
    // when the name already exists, so up to 100 names are tried before the function throws.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() /
            ("vantoric-test-" + std::to_string(random()) + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            return candidate;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

UnreadableFile::UnreadableFile(const std::filesystem::path& dir) : path_(dir / "unreadable") {
    // Share mode 0 makes every other open fail while this handle lives, even one from this
    // process. CREATE_ALWAYS creates the file or truncates an existing one.
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        path_.clear();
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

UnreadableFile::~UnreadableFile() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

std::filesystem::path executable_path() {
    // The buffer holds 32768 wide characters, the longest extended-length path. It is resized to
    // the returned length, so a failure (0) gives an empty path.
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

long current_pid() {
    return static_cast<long>(::GetCurrentProcessId());
}

bool process_alive(long pid) {
    // OpenProcess fails for an id with no process, which gives false. A zero-timeout wait returns
    // WAIT_TIMEOUT only while the process is unsignalled, that is, still running.
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                   static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

void kill_process(long pid) {
    // The function waits up to 5 seconds after terminating, so a caller that checks process_alive
    // right after usually sees the process gone.
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
        ::TerminateProcess(process, 1);
        ::WaitForSingleObject(process, 5000);
        ::CloseHandle(process);
    }
}

std::size_t thread_count() {
    // The snapshot lists the threads of every process, so entries are counted only when their
    // owner is this process. If the snapshot cannot be taken, the count is 0.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const DWORD self = ::GetCurrentProcessId();
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == self ? 1 : 0;
    }
    ::CloseHandle(snapshot);
    return count;
}

Child::Child(const std::vector<std::string>& argv, Input input) {
    if (argv.empty()) {
        return;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    // The pipe is made inheritable so the child can receive the write end. The read end is then
    // made non-inheritable; a child holding it would keep the pipe from ever reporting end of
    // stream.
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        return;
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    if (input == Input::Pipe) {
        if (!::CreatePipe(&input_read, &input_write, &inheritable, 0)) {
            ::CloseHandle(read_end);
            ::CloseHandle(write_end);
            return;
        }
        ::SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    }
    std::wstring line;
    for (const std::string& argument : argv) {
        // Windows passes a single command-line string, so each argument is quoted and the
        // arguments are joined with spaces.
        line += (line.empty() ? L"" : L" ") + win32::quote_argument(win32::to_wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Without a pipe the child gets the parent's standard input; standard error is always
    // inherited.
    startup.hStdInput = input_read != nullptr ? input_read : ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // bInheritHandles must be TRUE for the standard handles to reach the child. argv[0] is the
    // application name as given, with no PATH search.
    if (::CreateProcessW(win32::to_wide(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        ::CloseHandle(process.hThread);
        process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
        pid_ = static_cast<long>(process.dwProcessId);
    }
    ::CloseHandle(write_end);
    if (input_read != nullptr) {
        ::CloseHandle(input_read);
        input_ = reinterpret_cast<std::intptr_t>(input_write);
    }
    output_ = reinterpret_cast<std::intptr_t>(read_end);
}

void Child::close_input() {
    if (input_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(input_));
        input_ = -1;
    }
}

Child::~Child() {
    close_input();
    // TerminateProcess ends the process at once with exit code 1; unlike SIGTERM on POSIX, the
    // program gets no chance to handle it.
    if (pid_ > 0) {
        ::TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
        wait_exit(std::chrono::seconds(10));
    }
    if (process_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(process_));
    }
    if (output_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(output_));
    }
}

std::string Child::first_line(std::chrono::milliseconds limit) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto pipe = reinterpret_cast<HANDLE>(output_);
    while (std::chrono::steady_clock::now() < until) {
        DWORD available = 0;
        // PeekNamedPipe keeps ReadFile from blocking past the limit; an empty pipe is polled every
        // 20 ms.
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            break;  // the program ended and closed its end
        }
        if (available == 0) {
            ::Sleep(20);
            continue;
        }
        char c = 0;
        DWORD got = 0;
        if (!::ReadFile(pipe, &c, 1, &got, nullptr) || got != 1 || c == '\n') {
            break;
        }
        // '\r' is dropped, so a CRLF line comes back the same as a POSIX LF line.
        if (c != '\r') {
            line += c;
        }
    }
    return line;
}

int Child::wait_exit(std::chrono::milliseconds limit) {
    const auto process = reinterpret_cast<HANDLE>(process_);
    if (pid_ <= 0 ||
        ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process, &status);
    pid_ = -1;
    // The exit code is returned as is; a process ended by TerminateProcess in the destructor
    // reports 1, not 128 plus a signal.
    return static_cast<int>(status);
}

namespace {

SOCKET sock_of(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

bool winsock_ready() {
    // The function-local static runs WSAStartup once, with thread-safe initialisation, and caches
    // a failure too.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return address;
}

SOCKET new_socket() {
    // WSA_FLAG_NO_HANDLE_INHERIT keeps sockets out of children, which Child starts with handle
    // inheritance on.
    return winsock_ready() ? ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)
                           : INVALID_SOCKET;
}

bool wait_for(SocketHandle socket, short events, std::chrono::milliseconds limit) {
    WSAPOLLFD item{sock_of(socket), events, 0};
    return ::WSAPoll(&item, 1, static_cast<int>(limit.count())) > 0;
}

// recv and send take an int length, so larger sizes are capped at 0x7fffffff and the caller gets a
// partial count.
int clamp(std::size_t size) {
    return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

}  // namespace

SocketHandle listen_loopback(int port) {
    const SOCKET s = new_socket();
    if (s == INVALID_SOCKET) {
        throw std::runtime_error("socket failed");
    }
    const sockaddr_in address = loopback(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 64) != 0) {
        ::closesocket(s);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    return static_cast<SocketHandle>(s);
}

int local_port(SocketHandle socket) {
    sockaddr_in address{};
    int length = sizeof address;
    ::getsockname(sock_of(socket), reinterpret_cast<sockaddr*>(&address), &length);
    return ::ntohs(address.sin_port);
}

SocketHandle connect_loopback(int port) {
    const SOCKET s = new_socket();
    const sockaddr_in address = loopback(port);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(s);
}

SocketHandle accept_within(SocketHandle listener, std::chrono::milliseconds limit) {
    // A pending connection on a listening socket shows up as readable normal data, so POLLRDNORM
    // is the event to wait for.
    if (!wait_for(listener, POLLRDNORM, limit)) {
        return kNoSocket;
    }
    const SOCKET s = ::accept(sock_of(listener), nullptr, nullptr);
    return s != INVALID_SOCKET ? static_cast<SocketHandle>(s) : kNoSocket;
}

bool readable_within(SocketHandle socket, std::chrono::milliseconds limit) {
    return wait_for(socket, POLLRDNORM, limit);
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
    const int n = ::recv(sock_of(socket), buffer, clamp(size), 0);
    // SOCKET_ERROR is mapped to -1 to match the header's contract.
    return n < 0 ? -1 : n;
}

long send_some(SocketHandle socket, const char* data, std::size_t size) {
    const int n = ::send(sock_of(socket), data, clamp(size), 0);
    return n < 0 ? -1 : n;
}

void shutdown_write(SocketHandle socket) {
    ::shutdown(sock_of(socket), SD_SEND);
}

void close_socket(SocketHandle socket) {
    if (socket != kNoSocket) {
        ::closesocket(sock_of(socket));
    }
}

}  // namespace vl::test
