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
    // From now on calls `on_request` on a thread of its own each time a later launcher of the
    // same user asks; peers of other users, and peers that say nothing for a moment, are let
    // go without holding up the others. The thread is never joined: it ends with the process.
    virtual void serve(std::function<void()> on_request) = 0;
};

// Claims the instance `name` through a lock and a socket in the folder `folder`/`name`. That
// folder is made private to the user (mode 0700) when missing, and refused when it is a link,
// belongs to another user or is open to others. The first process gets the server. A later
// one, while the first runs, asks it to come to the front and gets nothing, and should end.
// An error means that no claim could be set up (a folder cannot be made or is refused): the
// caller may run on alone.
Result<std::unique_ptr<InstanceServer>> claim_instance(const Path& folder, std::string_view name);

}  // namespace brenmoor::platform
