#pragma once

#include <memory>

#include "shell/launcher_event.hpp"

namespace brenmoor::shell {

// A sending handle to the UI thread's queue: unbounded, never blocks, keeps each sender's
// order, and drops what is sent after the loop has ended.
class EventProxy {
  public:
    virtual ~EventProxy() = default;
    virtual void post_event(LauncherEvent event) = 0;
};

using EventProxyPtr = std::shared_ptr<EventProxy>;

}  // namespace brenmoor::shell
