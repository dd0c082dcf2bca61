#include "updater/net/token_bucket.hpp"

#include <algorithm>

namespace brenmoor::updater {

TokenBucket::TokenBucket(std::uint64_t rate, std::uint64_t burst, Clock::time_point now)
    : rate_(static_cast<double>(rate)),
      burst_(static_cast<double>(burst)),
      tokens_(static_cast<double>(burst)),
      last_(now) {}

TokenBucket::Clock::duration TokenBucket::take(std::uint64_t bytes, Clock::time_point now) {
    std::lock_guard guard(mutex_);
    if (now > last_) {
        std::chrono::duration<double> elapsed = now - last_;
        tokens_ = std::min(burst_, tokens_ + elapsed.count() * rate_);
        last_ = now;
    }
    tokens_ -= static_cast<double>(bytes);
    if (tokens_ >= 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(-tokens_ / rate_));
}

}  // namespace brenmoor::updater
