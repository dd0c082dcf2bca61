#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/event_proxy.hpp"

namespace brenmoor::testing {

// Keeps every posted event; safe to post from any thread.
class RecordingProxy final : public shell::EventProxy {
  public:
    void post_event(shell::LauncherEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        posted_.notify_all();
    }

    std::vector<shell::LauncherEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until at least count events have arrived, or gives up after the limit, which
    // only keeps a broken test from hanging.
    std::vector<shell::LauncherEvent> wait_for(
        std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        posted_.wait_for(lock, limit, [&] { return events_.size() >= count; });
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<shell::LauncherEvent> events_;
};

}  // namespace brenmoor::testing
