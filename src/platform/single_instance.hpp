#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::platform {

// The claim of the first launcher a user runs, held until the process ends, and the channel
// through which a launcher started later asks it to come to the front.
class InstanceServer {
  public:
    virtual ~InstanceServer() = default;
    // From now on calls `on_request` on a thread of its own each time a later launcher asks.
    // The thread is never joined: it ends with the process.
    virtual void serve(std::function<void()> on_request) = 0;
};

// Claims the instance `name` inside `folder` (created when missing, private to the user).
// The first process gets the server. A later one, while the first runs, asks it to come to
// the front and gets nothing, and should end. An error means that no claim could be set up
// (the folder cannot be created, say): the caller may run on alone.
Result<std::unique_ptr<InstanceServer>> claim_instance(const Path& folder, std::string_view name);

}  // namespace brenmoor::platform
