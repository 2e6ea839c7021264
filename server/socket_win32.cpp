// Winsock sockets for the control server.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <string>
#include <vector>

#include "server/socket.h"

namespace vl::server::net {
namespace {

SOCKET sock_of(Handle handle) {
    return static_cast<SOCKET>(handle);
}

// INVALID_SOCKET maps to kInvalidHandle, so valid() works the same on both platforms.
Handle handle_of(SOCKET socket) {
    return socket == INVALID_SOCKET ? kInvalidHandle : static_cast<Handle>(socket);
}

// Winsock is started once per process and never stopped: sockets may be in use until exit.
bool winsock_ready() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

std::string error_text(const char* what, int error) {
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the message and stores its pointer through
    // &message; LocalFree releases it below, also when it is null.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = std::string(what) + ": error " + std::to_string(error);
    if (length > 0 && message != nullptr) {
        // The first call measures the UTF-8 size, and the second converts into a string of that
        // size.
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length),
                                                nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(bytes), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), utf8.data(), bytes,
                              nullptr, nullptr);
        // System messages end with a line break and may have trailing spaces, which are stripped
        // so the text fits in parentheses on one line.
        while (!utf8.empty() &&
               (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) {
            utf8.pop_back();
        }
        text += " (" + utf8 + ")";
    }
    ::LocalFree(message);
    return text;
}

// A TCP or UDP socket that blocks nobody and is not inherited by child processes.
SOCKET make_socket(int type, int protocol) {
    // The no-inherit flag keeps child processes from receiving the socket. A socket that cannot be
    // made non-blocking is closed and reported as INVALID_SOCKET.
    const SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return s;
    }
    u_long non_blocking = 1;
    if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

void Socket::close() noexcept {
    if (handle_ != kInvalidHandle) {
        ::closesocket(sock_of(handle_));
        handle_ = kInvalidHandle;
    }
}

ListenResult listen_tcp(std::string_view host, std::uint16_t port) {
    ListenResult result;
    // Winsock must be started before any other socket call in this function.
    if (!winsock_ready()) {
        result.error = "cannot start Winsock";
        return result;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    const std::string host_text(host);
    if (::inet_pton(AF_INET, host_text.c_str(), &address.sin_addr) != 1) {
        result.error = "not an IPv4 address: " + host_text;
        return result;
    }
    Socket socket(handle_of(make_socket(SOCK_STREAM, IPPROTO_TCP)));
    if (!socket.valid()) {
        result.error = error_text("socket", ::WSAGetLastError());
        return result;
    }
    // No other socket, of this program or another, can bind the same address while this one
    // holds it (Windows otherwise lets a second listener take a port over with SO_REUSEADDR).
    const BOOL on = TRUE;
    // Unlike the POSIX listener, failing to set this option aborts the listen.
    if (::setsockopt(sock_of(socket.handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        result.error = error_text("SO_EXCLUSIVEADDRUSE", ::WSAGetLastError());
        return result;
    }
    if (::bind(sock_of(socket.handle()), reinterpret_cast<const sockaddr*>(&address),
               sizeof address) != 0) {
        result.error = error_text("bind", ::WSAGetLastError());
        return result;
    }
    if (::listen(sock_of(socket.handle()), SOMAXCONN) != 0) {
        result.error = error_text("listen", ::WSAGetLastError());
        return result;
    }
    sockaddr_in bound{};
    int length = sizeof bound;
    if (::getsockname(sock_of(socket.handle()), reinterpret_cast<sockaddr*>(&bound), &length) !=
        0) {
        result.error = error_text("getsockname", ::WSAGetLastError());
        return result;
    }
    result.port = ::ntohs(bound.sin_port);
    result.socket = std::move(socket);
    return result;
}

AcceptResult accept_connection(const Socket& listener) noexcept {
    AcceptResult result;
    for (;;) {
        const SOCKET s = ::accept(sock_of(listener.handle()), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            // The accepted socket is made non-blocking and its handle non-inheritable before it is
            // handed out.
            u_long non_blocking = 1;
            ::ioctlsocket(s, FIONBIO, &non_blocking);
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            result.status = AcceptStatus::Accepted;
            result.socket = Socket(handle_of(s));
            return result;
        }
        switch (::WSAGetLastError()) {
            case WSAEINTR:
            // A connection reset before it was accepted is skipped, and the next one is tried.
            case WSAECONNRESET:
                continue;
            case WSAEWOULDBLOCK:
                result.status = AcceptStatus::WouldBlock;
                return result;
            // Descriptor or buffer exhaustion gets its own status so the caller can back off.
            case WSAEMFILE:
            case WSAENOBUFS:
                result.status = AcceptStatus::OutOfDescriptors;
                return result;
            default:
                result.status = AcceptStatus::Failed;
                return result;
        }
    }
}

namespace {

IoResult io_result(int n, bool receiving) {
    if (n > 0) {
        return {IoStatus::Done, static_cast<std::size_t>(n)};
    }
    if (n == 0) {
        return {receiving ? IoStatus::Closed : IoStatus::WouldBlock, 0};
    }
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        return {IoStatus::WouldBlock, 0};
    }
    // A peer that stopped reading and reset its end: for a receiver, the stream has ended.
    if (receiving && (error == WSAECONNRESET || error == WSAESHUTDOWN)) {
        return {IoStatus::Closed, 0};
    }
    return {IoStatus::Failed, 0};
}

// Winsock lengths are int, so a larger buffer moves at most 2^31−1 bytes per call. send_all sends
// the rest in later calls.
int clamp_length(std::size_t size) {
    return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

}  // namespace

IoResult receive(const Socket& socket, std::span<char> buffer) noexcept {
    return io_result(
        ::recv(sock_of(socket.handle()), buffer.data(), clamp_length(buffer.size()), 0), true);
}

IoResult send_some(const Socket& socket, std::string_view data) noexcept {
    // Winsock raises no signal when the peer has gone.
    return io_result(::send(sock_of(socket.handle()), data.data(), clamp_length(data.size()), 0),
                     false);
}

void shutdown_write(const Socket& socket) noexcept {
    ::shutdown(sock_of(socket.handle()), SD_SEND);
}

void poll_sockets(std::span<PollItem> items, std::chrono::milliseconds timeout) noexcept {
    // Allocated on every call. If that fails, the items' flags keep their previous values.
    std::vector<WSAPOLLFD> fds;
    try {
        fds.resize(items.size());
    } catch (...) {
        return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // WSAPoll signals ordinary data with POLLRDNORM and POLLWRNORM.
        const short events = static_cast<short>((items[i].want_read ? POLLRDNORM : 0) |
                                                (items[i].want_write ? POLLWRNORM : 0));
        fds[i] = WSAPOLLFD{sock_of(items[i].handle), events, 0};
    }
    // Clamped to one hour to fit an int, as on POSIX.
    const int ms = timeout.count() < 0         ? -1
                   : timeout.count() > 3600000 ? 3600000
                                               : static_cast<int>(timeout.count());
    const int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // On timeout or error every item reports not ready; error, hang-up and invalid sockets
        // mark an item ready both ways.
        const short revents = ready > 0 ? fds[i].revents : 0;
        const bool failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        items[i].readable = failed || (revents & POLLRDNORM) != 0;
        items[i].writable = failed || (revents & POLLWRNORM) != 0;
    }
}

// Windows has no pipe that WSAPoll can wait on: the waker is a UDP socket on the loopback
// interface connected to itself, and a wake-up is one datagram to it.
Waker::Waker() {
    if (!winsock_ready()) {
        return;
    }
    // The address below keeps port 0 from zero-initialisation, so bind picks a free loopback port.
    // getsockname reads it back, and connect targets the socket itself, so send and recv need no
    // address.
    const SOCKET s = make_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        return;
    }
    read_ = handle_of(s);
    // One socket serves as both ends, so the destructor closes it only once.
    write_ = read_;
}

Waker::~Waker() {
    if (read_ != kInvalidHandle) {
        ::closesocket(sock_of(read_));
    }
}

void Waker::notify() noexcept {
    const char byte = 1;
    // A full buffer already wakes the reader.
    ::send(sock_of(write_), &byte, 1, 0);
}

void Waker::drain() noexcept {
    char buffer[64];
    // Each recv takes one datagram, and the loop stops when none is left, so pending wake-ups
    // collapse into one.
    while (::recv(sock_of(read_), buffer, sizeof buffer, 0) > 0) {
    }
}

std::size_t descriptor_limit() noexcept {
    // Sockets are kernel handles, limited by memory rather than by a count.
    return 1u << 20;
}

}  // namespace vl::server::net
