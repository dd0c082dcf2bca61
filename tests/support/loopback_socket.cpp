#include "support/loopback_socket.hpp"

#include <utility>

namespace brenmoor::testing {

LoopbackSocket::~LoopbackSocket() {
    close();
}

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), port_(other.port_) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNone);
        port_ = other.port_;
    }
    return *this;
}

std::optional<LoopbackSocket> LoopbackSocket::accept(std::chrono::milliseconds wait) {
    if (!wait_readable(wait))
        return std::nullopt;
    LoopbackSocket peer = accept_now();
    if (!peer)
        return std::nullopt;
    return peer;
}

}  // namespace brenmoor::testing
