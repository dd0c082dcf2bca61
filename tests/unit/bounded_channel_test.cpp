#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "updater/download/bounded_channel.hpp"

namespace brenmoor::updater {
namespace {

using Channel = BoundedChannel<int>;

TEST(BoundedChannel, send_waits_while_the_channel_is_full) {
    auto [sender, receiver] = Channel::open(2);
    std::atomic<int> sent{0};
    std::thread producer([&, s = sender.clone()]() mutable {
        for (int i = 0; i < 3; ++i) {
            s.send(i);
            ++sent;
        }
    });
    while (sent < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent.load(), 2);
    EXPECT_EQ(receiver.receive(), 0);
    producer.join();
    EXPECT_EQ(sent.load(), 3);
}

TEST(BoundedChannel, receive_drains_then_ends_when_every_sender_is_gone) {
    auto [sender, receiver] = Channel::open(4);
    {
        Channel::Sender first = std::move(sender);
        Channel::Sender second = first.clone();
        first.send(1);
        second.send(2);
    }
    EXPECT_EQ(receiver.receive(), 1);
    EXPECT_EQ(receiver.receive(), 2);
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(BoundedChannel, messages_are_dropped_once_the_receiver_is_gone) {
    auto [sender, receiver] = Channel::open(1);
    ASSERT_TRUE(sender.send(1));
    std::thread blocked([s = sender.clone()]() mutable { EXPECT_FALSE(s.send(2)); });
    { Channel::Receiver gone = std::move(receiver); }
    blocked.join();
    EXPECT_FALSE(sender.send(3));
}

}  // namespace
}  // namespace brenmoor::updater
