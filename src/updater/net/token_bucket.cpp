#include "updater/net/token_bucket.hpp"

#include <algorithm>

namespace brenmoor::updater {

TokenBucket::TokenBucket(std::uint64_t rate, std::uint64_t burst, platform::Clock::time_point now)
    : rate_(static_cast<double>(rate)),
      burst_(static_cast<double>(burst)),
      tokens_(static_cast<double>(burst)),
      last_(now) {}

platform::Clock::duration TokenBucket::take(std::uint64_t bytes, platform::Clock::time_point now) {
    std::lock_guard guard(mutex_);
    if (now > last_) {
        std::chrono::duration<double> elapsed = now - last_;
        tokens_ = std::min(burst_, tokens_ + elapsed.count() * rate_);
        last_ = now;
    }
    tokens_ -= static_cast<double>(bytes);
    if (tokens_ >= 0)
        return platform::Clock::duration::zero();
    return std::chrono::duration_cast<platform::Clock::duration>(
        std::chrono::duration<double>(-tokens_ / rate_));
}

}  // namespace brenmoor::updater
