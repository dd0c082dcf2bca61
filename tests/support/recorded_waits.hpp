#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "updater/net/retry_policy.hpp"

namespace brenmoor::testing {

// Retry settings whose waits between attempts are recorded instead of slept, so that a test
// sees what the policy asked for without spending it. The waits may come from several threads.
class RecordedWaits {
  public:
    updater::RetrySettings settings(int retries = updater::kDefaultRetries);

    std::vector<std::chrono::milliseconds> waits() const;
    // Called after each recorded wait with the number recorded so far, before the next attempt.
    std::function<void(std::size_t)> after_wait;

  private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace brenmoor::testing
