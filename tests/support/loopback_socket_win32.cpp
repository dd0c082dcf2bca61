#ifdef _WIN32

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <utility>

#include "support/loopback_socket.hpp"

namespace brenmoor::testing {
namespace {

// Started once for the test program and never stopped: a server may still end during exit.
bool winsock_started() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

LoopbackSocket LoopbackSocket::listen(int backlog) {
    if (!winsock_started())
        return {};
    // Not inheritable: a program the test starts must not hold the port or a connection open.
    const SOCKET handle =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    LoopbackSocket socket(static_cast<Handle>(handle), 0);
    if (!socket)
        return {};
    // Windows lets another socket with SO_REUSEADDR take over a bound port; this one refuses
    // that, so no other test's server answers in its place.
    const BOOL on = TRUE;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0 ||
        ::bind(handle, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(handle, backlog) != 0 ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    socket.port_ = ntohs(address.sin_port);
    return socket;
}

LoopbackSocket LoopbackSocket::accept_now() {
    const SOCKET peer = ::accept(static_cast<SOCKET>(handle_), nullptr, nullptr);
    return LoopbackSocket(static_cast<Handle>(peer), port_);
}

bool LoopbackSocket::wait_readable(std::chrono::milliseconds wait) const {
    WSAPOLLFD waiting{static_cast<SOCKET>(handle_), POLLRDNORM, 0};
    return WSAPoll(&waiting, 1, static_cast<INT>(wait.count())) > 0;
}

std::optional<std::size_t> LoopbackSocket::receive(char* buffer, std::size_t size,
                                                   std::chrono::milliseconds wait) {
    if (!wait_readable(wait))
        return std::nullopt;
    const int n = ::recv(static_cast<SOCKET>(handle_), buffer, static_cast<int>(size), 0);
    return static_cast<std::size_t>(n == SOCKET_ERROR ? 0 : n);
}

bool LoopbackSocket::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const int n =
            ::send(static_cast<SOCKET>(handle_), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n == SOCKET_ERROR || n == 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void LoopbackSocket::shutdown_send() {
    ::shutdown(static_cast<SOCKET>(handle_), SD_SEND);
}

void LoopbackSocket::close() {
    if (handle_ != kNone)
        ::closesocket(static_cast<SOCKET>(std::exchange(handle_, kNone)));
}

}  // namespace brenmoor::testing

#endif
