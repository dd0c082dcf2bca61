#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brenmoor::testing {

// A TCP socket on 127.0.0.1, for the test servers that speak raw bytes: the one place of the
// tests that calls the system's sockets (POSIX, or Winsock on Windows). Closed when it ends;
// never inherited by a program the test starts.
class LoopbackSocket {
  public:
    // A socket listening on a free loopback port, with room for `backlog` connections that
    // the system completes before any is accepted; empty when the system refused.
    static LoopbackSocket listen(int backlog);

    LoopbackSocket() = default;
    ~LoopbackSocket();
    LoopbackSocket(LoopbackSocket&& other) noexcept;
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    explicit operator bool() const { return handle_ != kNone; }
    int port() const { return port_; }

    // The next connection, if one comes within `wait`; the caller checks its own stop between
    // waits, as a blocked accept would not see it.
    std::optional<LoopbackSocket> accept(std::chrono::milliseconds wait);
    // What the peer has sent, up to `size` bytes, once some came within `wait`: 0 bytes when it
    // has closed its side or the connection failed, none when nothing came in time.
    std::optional<std::size_t> receive(char* buffer, std::size_t size,
                                       std::chrono::milliseconds wait);
    // All of `bytes`, or false when the peer went away first (never a signal).
    bool send(std::string_view bytes);
    // Ends this side's sending: the peer reads the end after what was sent.
    void shutdown_send();

  private:
    // The system's handle: a descriptor, or a Winsock SOCKET (INVALID_SOCKET reads as -1).
    using Handle = std::intptr_t;
    static constexpr Handle kNone = -1;

    LoopbackSocket(Handle handle, int port) : handle_(handle), port_(port) {}
    LoopbackSocket accept_now();
    bool wait_readable(std::chrono::milliseconds wait) const;
    void close();

    Handle handle_ = kNone;
    int port_ = 0;
};

}  // namespace brenmoor::testing
