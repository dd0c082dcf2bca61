#pragma once

#include <atomic>
#include <string_view>

namespace brenmoor::updater {

inline constexpr std::string_view kCancelledMessage = "Actualización cancelada";

// The shared flags that stop a long step (a run's cancel flag, a pool's failure flag). They
// are only read here; whoever owns them sets them, once, to true.
class StopFlags {
  public:
    explicit StopFlags(const std::atomic<bool>& first) : first_(&first) {}
    StopFlags(const std::atomic<bool>& first, const std::atomic<bool>& second)
        : first_(&first), second_(&second) {}

    bool set() const { return first_->load() || (second_ != nullptr && second_->load()); }

  private:
    const std::atomic<bool>* first_;
    const std::atomic<bool>* second_ = nullptr;
};

}  // namespace brenmoor::updater
