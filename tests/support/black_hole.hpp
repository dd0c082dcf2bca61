#pragma once

#include <string>

#include "support/loopback_socket.hpp"

namespace brenmoor::testing {

// A loopback port that takes connections and never answers: the system completes each
// handshake from the listening socket's queue, and nothing ever reads or writes.
class BlackHole {
  public:
    BlackHole();

    std::string base_url() const {
        return "http://127.0.0.1:" + std::to_string(socket_.port()) + "/";
    }

  private:
    LoopbackSocket socket_;
};

}  // namespace brenmoor::testing
