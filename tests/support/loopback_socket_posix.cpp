#ifndef _WIN32

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "support/loopback_socket.hpp"

namespace brenmoor::testing {

LoopbackSocket LoopbackSocket::listen(int backlog) {
    LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), 0);
    if (!socket)
        return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int fd = static_cast<int>(socket.handle_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    socket.port_ = ntohs(address.sin_port);
    return socket;
}

LoopbackSocket LoopbackSocket::accept_now() {
    return LoopbackSocket(::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC),
                          port_);
}

bool LoopbackSocket::wait_readable(std::chrono::milliseconds wait) const {
    pollfd waiting{static_cast<int>(handle_), POLLIN, 0};
    return ::poll(&waiting, 1, static_cast<int>(wait.count())) > 0;
}

std::optional<std::size_t> LoopbackSocket::receive(char* buffer, std::size_t size,
                                                   std::chrono::milliseconds wait) {
    if (!wait_readable(wait))
        return std::nullopt;
    const ssize_t n = ::recv(static_cast<int>(handle_), buffer, size, 0);
    return static_cast<std::size_t>(n < 0 ? 0 : n);
}

bool LoopbackSocket::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n =
            ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void LoopbackSocket::shutdown_send() {
    ::shutdown(static_cast<int>(handle_), SHUT_WR);
}

void LoopbackSocket::close() {
    if (handle_ != kNone)
        ::close(static_cast<int>(std::exchange(handle_, kNone)));
}

}  // namespace brenmoor::testing

#endif
