#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/loopback_socket.hpp"

namespace brenmoor::testing {

// A loopback server that answers every request with the same raw bytes and closes the
// connection: for answers no HTTP library would send (an HTTP/0.9 body, a malformed header).
class RawServer {
  public:
    explicit RawServer(std::string answer);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(socket_.port()) + path;
    }
    int connections() const { return connections_.load(); }

  private:
    void serve();
    void answer(LoopbackSocket& peer);

    std::string answer_;
    LoopbackSocket socket_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace brenmoor::testing
