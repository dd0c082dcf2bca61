#pragma once

#include <string>

namespace brenmoor::testing {

// A loopback port that takes connections and never answers: the system completes each
// handshake from the listening socket's queue, and nothing ever reads or writes.
class BlackHole {
  public:
    BlackHole();
    ~BlackHole();
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace brenmoor::testing
