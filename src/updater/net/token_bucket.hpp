#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/clock.hpp"

namespace brenmoor::updater {

// One byte budget shared by every download of a run: bytes may pass at `rate` per second on
// average, up to `burst` at once after a quiet spell. A taker that overdraws the budget is told
// how long to wait, so the sum over all takers holds the rate whatever their number.
class TokenBucket {
  public:
    TokenBucket(std::uint64_t rate, std::uint64_t burst,
                platform::Clock::time_point now = platform::Clock::now());

    // Takes the bytes out of the budget and returns how long the caller must wait before it
    // may take more (zero while the budget lasts).
    platform::Clock::duration take(std::uint64_t bytes,
                                   platform::Clock::time_point now = platform::Clock::now());

  private:
    std::mutex mutex_;
    double rate_;
    double burst_;
    double tokens_;  // negative while overdrawn
    platform::Clock::time_point last_;
};

}  // namespace brenmoor::updater
