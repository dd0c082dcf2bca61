#include "updater/net/token_bucket.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace brenmoor::updater {
namespace {

using namespace std::chrono_literals;
using platform::Clock;

TEST(TokenBucket, a_burst_passes_then_takers_wait_for_the_rate_shared_between_them) {
    Clock::time_point t0{};
    TokenBucket bucket(1000, 500, t0);  // 1000 bytes a second, 500 at once
    EXPECT_EQ(bucket.take(500, t0), Clock::duration::zero());
    // Two takers overdraw it together: each waits for what both took.
    EXPECT_EQ(bucket.take(250, t0), std::chrono::duration_cast<Clock::duration>(250ms));
    EXPECT_EQ(bucket.take(250, t0), std::chrono::duration_cast<Clock::duration>(500ms));
    // Half a second later the debt is paid and the budget refills from empty.
    EXPECT_EQ(bucket.take(100, t0 + 600ms), Clock::duration::zero());
    // A long quiet spell refills no more than the burst.
    EXPECT_EQ(bucket.take(500, t0 + 60s), Clock::duration::zero());
    EXPECT_EQ(bucket.take(1, t0 + 60s), std::chrono::duration_cast<Clock::duration>(1ms));
}

TEST(TokenBucket, over_a_long_run_the_bytes_taken_follow_the_rate) {
    Clock::time_point now{};
    TokenBucket bucket(20 << 20, 2 << 20, now);
    std::uint64_t taken = 0;
    // Eight takers in turn, each waiting as told before its next 128 KiB.
    Clock::time_point ready[8]{};
    while (now < Clock::time_point{} + 10s) {
        for (auto& at : ready) {
            if (at > now)
                continue;
            at = now + bucket.take(131072, now);
            taken += 131072;
        }
        now += 1ms;
    }
    double rate = static_cast<double>(taken) / 10.0;
    EXPECT_NEAR(rate, 20 << 20, (20 << 20) * 0.03);
}

}  // namespace
}  // namespace brenmoor::updater
