#include "support/recorded_waits.hpp"

namespace brenmoor::testing {

updater::RetrySettings RecordedWaits::settings(int retries) {
    updater::RetrySettings settings;
    settings.retries = retries;
    settings.wait = [this](std::chrono::milliseconds duration, std::stop_token stop) {
        std::size_t count = 0;
        {
            std::lock_guard guard(mutex_);
            waits_.push_back(duration);
            count = waits_.size();
        }
        if (after_wait)
            after_wait(count);
        return !stop.stop_requested();
    };
    return settings;
}

std::vector<std::chrono::milliseconds> RecordedWaits::waits() const {
    std::lock_guard guard(mutex_);
    return waits_;
}

}  // namespace brenmoor::testing
