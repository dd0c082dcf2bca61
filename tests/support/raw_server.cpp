#include "support/raw_server.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace brenmoor::testing {
namespace {

using namespace std::chrono_literals;

// How often a wait for the client looks whether the server is stopping.
constexpr auto kStopCheck = 50ms;
// How long a client may keep its side open once it has the whole answer.
constexpr auto kClosingLimit = 5s;

}  // namespace

RawServer::RawServer(std::string answer)
    : answer_(std::move(answer)), socket_(LoopbackSocket::listen(16)) {
    EXPECT_TRUE(socket_) << "the raw server could not listen";
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    stopping_ = true;
    thread_.join();
}

void RawServer::serve() {
    while (!stopping_) {
        auto peer = socket_.accept(kStopCheck);
        if (!peer)
            continue;
        ++connections_;
        answer(*peer);
    }
}

void RawServer::answer(LoopbackSocket& peer) {
    // The request's head, then the answer whatever it asked.
    std::string request;
    char buffer[4096];
    while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
        auto n = peer.receive(buffer, sizeof buffer, kStopCheck);
        if (n && *n == 0)
            return;
        if (n)
            request.append(buffer, *n);
    }
    (void)peer.send(answer_);
    // The answer's end, then whatever the client still sends until it closes its side: a
    // socket closed with bytes unread resets the connection, and a reset may cost the client
    // the answer it has not read yet.
    peer.shutdown_send();
    const auto limit = std::chrono::steady_clock::now() + kClosingLimit;
    while (!stopping_ && std::chrono::steady_clock::now() < limit) {
        auto n = peer.receive(buffer, sizeof buffer, kStopCheck);
        if (n && *n == 0)
            return;
    }
}

}  // namespace brenmoor::testing
